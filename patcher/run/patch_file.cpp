#include "patch_file.h"

#include <algorithm>
#include <array>

#include "file_errors.h"
#include "patcher/vtf/cube_map_conversion.h"
#include "patcher/vtf/decompressing_conversion.h"
#include "patcher/vtf/vtf_compression_info.h"
#include "patcher/vtf/vtf_format.h"
#include "patcher/vtf/vtf_header_reader.h"
#include "patcher/vtf/vtf_patch_decision.h"

namespace ostrevel {
namespace {

// The bytes of the compression resource that tell whether anything was
// compressed; empty when the file has none there.
std::span<const std::byte> ReadCompressionInfo(
    platform::OpenFile& file, const VtfHeader& header, std::uint64_t fileSize,
    std::array<std::byte, CompressionInfoReadSize>& buffer) {
    const std::optional<VtfResource> info = FindCompressionInfo(header);
    if (!info || !info->HasData() || fileSize < CompressionInfoReadSize ||
        info->value > fileSize - CompressionInfoReadSize) {
        return {};
    }
    if (file.ReadAt(info->value, buffer) != buffer.size()) {
        return {};
    }
    return buffer;
}

// The header still reads as it did when the decision was made: nobody wrote
// to the file between the first read and the guard against sharing.
bool HeaderUnchanged(platform::OpenFile& file, std::span<const std::byte> prefix) {
    std::array<std::byte, MaxHeaderPrefix> again{};
    const std::size_t read = file.ReadAt(0, std::span(again).first(prefix.size()));
    return read == prefix.size() && std::equal(prefix.begin(), prefix.end(), again.begin());
}

// Swaps a fully written replacement in for the file that was read.
PatchOutcome CommitReplacement(const platform::FileRef& found,
                               platform::ReplacementFile& replacement,
                               std::unique_ptr<platform::OpenFile> file) {
    switch (replacement.Commit(std::move(file))) {
        case platform::CommitResult::Committed:
            return {PatchResult::Lowered, {}};
        case platform::CommitResult::ChangedByOthers:
            throw EChangedError(found.path);
        case platform::CommitResult::Failed:
            break;
    }
    throw EWriteError(found.path);
}

// The environment map's conversion: written beside the original and swapped
// in whole, so that a failure at any point leaves the original as it was.
PatchOutcome ConvertCubeMap(platform::FileSystem& fileSystem, const platform::FileRef& found,
                            std::unique_ptr<platform::OpenFile> file, std::uint64_t fileSize,
                            const CubeMapLayout& layout, PatchMode mode) {
    if (mode == PatchMode::DryRun) {
        std::string obstacle = fileSystem.ReplacementObstacle(found, *file);
        if (!obstacle.empty()) {
            return {PatchResult::Skipped, std::move(obstacle)};
        }
        return {PatchResult::Lowered, {}};
    }
    platform::ReplacementStart replacement = fileSystem.CreateReplacement(found, *file);
    if (!replacement.obstacle.empty()) {
        return {PatchResult::Skipped, std::move(replacement.obstacle)};
    }
    if (!replacement.file || !WriteConvertedCubeMap(layout, *file, fileSize, *replacement.file)) {
        throw EWriteError(found.path);
    }
    return CommitReplacement(found, *replacement.file, std::move(file));
}

// Takes in nothing from the new file and reports nothing wrong: a dry run
// decompresses as a real run does, to predict the same skips.
class DiscardedFile final : public platform::ReplacementFile {
public:
    std::size_t WriteAt(std::uint64_t, std::span<const std::byte> data) override {
        return data.size();
    }
    platform::CommitResult Commit(std::unique_ptr<platform::OpenFile>) override {
        return platform::CommitResult::Failed;
    }
};

// Compressed image data: decompressed into a new file beside the original and
// swapped in whole. Data that does not decompress to exactly what the header
// announces is a skip, and the new file is discarded before anything is swapped.
PatchOutcome DecompressAndLower(platform::FileSystem& fileSystem, const platform::FileRef& found,
                                std::unique_ptr<platform::OpenFile> file,
                                const DecompressionLayout& layout, PatchMode mode) {
    using Status = DecompressionResult::Status;
    const DecompressionResult sizes = CheckChunkSizes(layout, *file);
    if (sizes.status == Status::BadData) {
        return {PatchResult::Skipped, sizes.problem};
    }
    if (sizes.status != Status::Done) {
        throw EFOpenError(found.path);
    }
    if (mode == PatchMode::DryRun) {
        std::string obstacle = fileSystem.ReplacementObstacle(found, *file);
        if (!obstacle.empty()) {
            return {PatchResult::Skipped, std::move(obstacle)};
        }
        DiscardedFile discarded;
        const DecompressionResult result = WriteDecompressedVtf(layout, *file, discarded);
        if (result.status == Status::BadData) {
            return {PatchResult::Skipped, result.problem};
        }
        if (result.status != Status::Done) {
            throw EFOpenError(found.path);
        }
        return {PatchResult::Lowered, {}};
    }
    platform::ReplacementStart replacement = fileSystem.CreateReplacement(found, *file);
    if (!replacement.obstacle.empty()) {
        return {PatchResult::Skipped, std::move(replacement.obstacle)};
    }
    if (!replacement.file) {
        throw EWriteError(found.path);
    }
    const DecompressionResult result = WriteDecompressedVtf(layout, *file, *replacement.file);
    if (result.status == Status::BadData) {
        replacement.file.reset();  // deletes the partial new file
        return {PatchResult::Skipped, result.problem};
    }
    if (result.status != Status::Done) {
        throw EWriteError(found.path);
    }
    return CommitReplacement(found, *replacement.file, std::move(file));
}

}  // namespace

PatchOutcome PatchFile(platform::FileSystem& fileSystem, const platform::FileRef& found,
                       PatchMode mode) {
    platform::OpenResult opened = fileSystem.OpenExclusive(found);
    // One read covers every header that matters, resource table included.
    std::array<std::byte, MaxHeaderPrefix> buffer{};
    const std::size_t read = opened.file ? opened.file->ReadAt(0, buffer) : 0;
    return PatchOpenedFile(fileSystem, found, std::move(opened), {buffer.data(), read}, mode);
}

PatchOutcome PatchOpenedFile(platform::FileSystem& fileSystem, const platform::FileRef& found,
                             platform::OpenResult opened, std::span<const std::byte> prefix,
                             PatchMode mode) {
    const PathString& path = found.path;
    if (opened.status == platform::OpenStatus::NotRegularFile) {
        return {};
    }
    if (opened.status != platform::OpenStatus::Opened) {
        throw EFOpenError(path);
    }
    platform::OpenFile& file = *opened.file;

    if (!IsVtfVersion7(prefix)) {
        return {};
    }
    // The byte is compared as a signed value: 0x80 to 0xFF are never above 4.
    if (static_cast<std::int8_t>(prefix[VersionByteOffset]) <= TargetVersionByte) {
        return {};
    }

    const std::optional<platform::FileFacts> facts = file.Facts();
    if (!facts) {
        throw EFOpenError(path);
    }
    if (!facts->regular) {
        // Listed as a file, but a device or the like by the time it was opened:
        // never written, like any other entry that is not a regular file.
        return {};
    }
    const std::uint64_t fileSize = facts->size;
    const std::optional<VtfHeader> header = ReadVtfHeader(prefix, fileSize);
    std::array<std::byte, CompressionInfoReadSize> infoBuffer{};
    const std::span<const std::byte> compressionInfo =
        header ? ReadCompressionInfo(file, *header, fileSize, infoBuffer)
               : std::span<const std::byte>{};
    const PatchDecision decision = DecidePatch(header, fileSize, compressionInfo);

    if (decision.action == PatchAction::None) {
        return {};
    }
    if (decision.action == PatchAction::Skip) {
        return {PatchResult::Skipped, decision.skipReason};
    }
    // About to change: only while nobody else has the file open, and only the
    // content that was read. A dry run changes nothing and holds nobody off.
    if (mode == PatchMode::Write) {
        if (file.GuardAgainstSharing() == platform::SharingGuard::InUse) {
            throw EFOpenError(path);
        }
        if (!HeaderUnchanged(file, prefix)) {
            throw EChangedError(path);
        }
    }
    if (decision.action == PatchAction::ConvertCubeMap) {
        return ConvertCubeMap(fileSystem, found, std::move(opened.file), fileSize,
                              *decision.cubeMap, mode);
    }
    if (decision.action == PatchAction::DecompressAndLower) {
        return DecompressAndLower(fileSystem, found, std::move(opened.file),
                                  *decision.decompression, mode);
    }
    if (mode == PatchMode::Write) {
        const std::byte target{static_cast<unsigned char>(TargetVersionByte)};
        if (file.WriteAt(VersionByteOffset, {&target, 1}) != 1) {
            throw EWriteError(path);
        }
    }
    return {PatchResult::Lowered, {}};
}

bool HexFile(const PathString& path) {
    return PatchFile(platform::NativeFileSystem(), platform::FileRef::AtPath(path),
                     PatchMode::Write)
               .result == PatchResult::Lowered;
}

}  // namespace ostrevel
