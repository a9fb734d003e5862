#pragma once

#include <variant>

#include "file_errors.h"
#include "patch_file.h"

namespace ostrevel {

// What became of one file of a run: patched, left alone or skipped, or a
// failure carried as a value. The runs report failures as results; only the
// window's run, which stops at the first one, raises it.
struct FileOutcome {
    PatchOutcome patch;
    std::variant<std::monostate, EFOpenError, EWriteError, EChangedError> failure;

    bool Failed() const { return !std::holds_alternative<std::monostate>(failure); }
    const FileError& Error() const;
    [[noreturn]] void Raise() const;
};

// PatchFile and PatchOpenedFile with their failures caught into the outcome.
FileOutcome TryPatchFile(platform::FileSystem& fileSystem, const platform::FileRef& file,
                         PatchMode mode);
FileOutcome TryPatchOpenedFile(platform::FileSystem& fileSystem, const platform::FileRef& file,
                               platform::OpenResult opened, std::span<const std::byte> prefix,
                               PatchMode mode);

}  // namespace ostrevel
