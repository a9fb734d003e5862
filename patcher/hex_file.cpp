#include "hex_file.h"

#include <array>

#include "file_errors.h"
#include "vtf_header.h"

namespace ostrevel {

PatchOutcome PatchFile(platform::FileSystem& fileSystem, const PathString& path, PatchMode mode) {
    platform::OpenResult opened = fileSystem.OpenExclusive(path);
    if (opened.status == platform::OpenStatus::NotRegularFile) {
        return {};
    }
    if (opened.status != platform::OpenStatus::Opened) {
        throw EFOpenError(path);
    }
    platform::OpenFile& file = *opened.file;

    std::array<std::byte, VersionHeaderSize> header{};
    if (file.ReadAt(0, header) != header.size() || !IsVtfVersion7(header)) {
        return {};
    }
    // The byte is compared as a signed value: 0x80 to 0xFF are never above 4.
    const auto versionByte = static_cast<std::int8_t>(header[VersionByteOffset]);
    if (versionByte <= TargetVersionByte) {
        return {};
    }
    if (mode == PatchMode::Write) {
        const std::byte target{static_cast<unsigned char>(TargetVersionByte)};
        if (file.WriteAt(VersionByteOffset, {&target, 1}) != 1) {
            throw EWriteError(path);
        }
    }
    return {PatchResult::Hexed, {}};
}

bool HexFile(const PathString& path) {
    return PatchFile(platform::NativeFileSystem(), path, PatchMode::Write).result ==
           PatchResult::Hexed;
}

}  // namespace ostrevel
