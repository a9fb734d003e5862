/*
 * Decides from a file's first bytes whether it needs patching, and patches it. PatchFile opens the
 * file and reads the prefix; PatchOpenedFile takes over from there, also for callers that did the
 * opening and reading themselves. It turns away files by version before asking for the size,
 * parses the header, lets DecidePatch choose, then either overwrites one byte in place or builds a
 * converted replacement. Failures to open or write are thrown as FileError types.
 */
#include "hex_file.h"

#include <array>

#include "cube_map_conversion.h"
#include "file_errors.h"
#include "vtf_compression_info.h"
#include "vtf_header.h"
#include "vtf_header_reader.h"
#include "vtf_patch_decision.h"

namespace ostrevel {
namespace {

// The bytes of the compression resource that tell whether anything was
// compressed; empty when the file has none there.
std::span<const std::byte> ReadCompressionInfo(
    platform::OpenFile& file, const VtfHeader& header, std::uint64_t fileSize,
    std::array<std::byte, CompressionInfoReadSize>& buffer) {
    const std::optional<VtfResource> info = FindCompressionInfo(header);
    // The size is tested before it is used in the subtraction, which would otherwise wrap for a
    // short file. The last offset accepted is the one whose read ends exactly at the end of the
    // file.
    if (!info || !info->HasData() || fileSize < CompressionInfoReadSize ||
        info->value > fileSize - CompressionInfoReadSize) {
        return {};
    }
    if (file.ReadAt(info->value, buffer) != buffer.size()) {
        return {};
    }
    return buffer;
}

}  // namespace

PatchOutcome PatchFile(platform::FileSystem& fileSystem, const PathString& path, PatchMode mode) {
    // The null folder makes the other overload open the file by its whole path, so the name offset
    // of 0 is not used.
    return PatchFile(fileSystem, FoundFile{path, nullptr, 0, false, std::nullopt}, mode);
}

PatchOutcome PatchFile(platform::FileSystem& fileSystem, const FoundFile& found, PatchMode mode) {
    const PathString& path = found.path;
    platform::OpenResult opened =
        found.folder ? fileSystem.OpenExclusiveIn(*found.folder, path.c_str() + found.nameOffset,
                                                  path, found.listedAsFile)
                     : fileSystem.OpenExclusive(path);
    // One read covers every header that matters, resource table included.
    std::array<std::byte, MaxHeaderPrefix> buffer{};
    // A short file gives a short count, and a failed open gives 0; the span passed on covers only
    // the bytes really read. The open status is judged in PatchOpenedFile.
    const std::size_t read = opened.file ? opened.file->ReadAt(0, buffer) : 0;
    return PatchOpenedFile(fileSystem, path, std::move(opened), {buffer.data(), read}, mode);
}

PatchOutcome PatchOpenedFile(platform::FileSystem& fileSystem, const PathString& path,
                             platform::OpenResult opened, std::span<const std::byte> prefix,
                             PatchMode mode) {
    // Not an error: the default outcome is returned, while the other failed statuses throw.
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

    const std::optional<std::uint64_t> fileSize = file.Size();
    if (!fileSize) {
        // A size that cannot be had is reported as a failure to open.
        throw EFOpenError(path);
    }
    const std::optional<VtfHeader> header = ReadVtfHeader(prefix, *fileSize);
    std::array<std::byte, CompressionInfoReadSize> infoBuffer{};
    const std::span<const std::byte> compressionInfo =
        header ? ReadCompressionInfo(file, *header, *fileSize, infoBuffer)
               : std::span<const std::byte>{};
    // Called even when no header could be parsed; the decision then gets an empty optional and an
    // empty span.
    const PatchDecision decision = DecidePatch(header, *fileSize, compressionInfo);

    switch (decision.action) {
        case PatchAction::None:
            return {};
        case PatchAction::Skip:
            return {PatchResult::Skipped, decision.skipReason};
        case PatchAction::Relabel:
            // In any other mode the file is left alone but still reported as Hexed, so a run that
            // does not write gives the same counts as long as no write would fail.
            if (mode == PatchMode::Write) {
                const std::byte target{static_cast<unsigned char>(TargetVersionByte)};
                if (file.WriteAt(VersionByteOffset, {&target, 1}) != 1) {
                    throw EWriteError(path);
                }
            }
            return {PatchResult::Hexed, {}};
        case PatchAction::ConvertCubeMap:
            if (mode == PatchMode::Write) {
                // Written beside the original and swapped in whole: a failure
                // at any point leaves the original as it was.
                const std::unique_ptr<platform::ReplacementFile> replacement =
                    fileSystem.CreateReplacement(path);
                // The order matters: the conversion reads from `file`, and Commit then takes
                // ownership of the open original, so `file` must not be used after it. A failure
                // at one step keeps the later ones from running.
                if (!replacement ||
                    !WriteConvertedCubeMap(*decision.cubeMap, file, *fileSize, *replacement) ||
                    !replacement->Commit(std::move(opened.file))) {
                    throw EWriteError(path);
                }
            }
            return {PatchResult::Hexed, {}};
    }
    return {};
}

// False covers both a skipped file and one that needed nothing; failures arrive as exceptions.
bool HexFile(const PathString& path) {
    return PatchFile(platform::NativeFileSystem(), path, PatchMode::Write).result ==
           PatchResult::Hexed;
}

}  // namespace ostrevel
