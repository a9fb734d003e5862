/*
 * Runs the patch functions and turns three types of thrown file error into a value in the
 * FileOutcome. Both Try functions hand a lambda to Catching. Test Failed before calling Error or
 * Raise, as both throw logic_error when no failure is held.
 */
#include "file_outcome.h"

namespace ostrevel {
namespace {

template <typename Patch>
FileOutcome Catching(Patch patch) {
    FileOutcome outcome;
    try {
        // A throw skips this assignment, so patch keeps its default value; exceptions of other
        // types go on to the caller.
        outcome.patch = patch();
    } catch (const EFOpenError& error) {
        outcome.failure = error;
    } catch (const EWriteError& error) {
        outcome.failure = error;
    } catch (const EChangedError& error) {
        outcome.failure = error;
    }
    return outcome;
}

}  // namespace

const FileError& FileOutcome::Error() const {
    // The reference returned points into this outcome's variant, so it must not outlive the
    // outcome.
    return std::visit(
        [](const auto& error) -> const FileError& {
            if constexpr (std::is_same_v<std::decay_t<decltype(error)>, std::monostate>) {
                throw std::logic_error("no failure");
            } else {
                return error;
            }
        },
        failure);
}

void FileOutcome::Raise() const {
    std::visit(
        [](const auto& error) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(error)>, std::monostate>) {
                // The visitor sees the concrete type, so a handler for EFOpenError still matches.
                throw error;
            }
        },
        failure);
    throw std::logic_error("no failure");
}

FileOutcome TryPatchFile(platform::FileSystem& fileSystem, const platform::FileRef& file,
                         PatchMode mode) {
    return Catching([&] { return PatchFile(fileSystem, file, mode); });
}

FileOutcome TryPatchOpenedFile(platform::FileSystem& fileSystem, const platform::FileRef& file,
                               platform::OpenResult opened, std::span<const std::byte> prefix,
                               PatchMode mode) {
    return Catching(
        [&] { return PatchOpenedFile(fileSystem, file, std::move(opened), prefix, mode); });
}

}  // namespace ostrevel
