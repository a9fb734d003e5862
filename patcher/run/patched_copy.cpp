/*
 * Copies a file into its replacement with changed bytes laid over what is read, leaving the source
 * itself unwritten. CopyPatched drives the loop: it fills one block through ReadPatched, passes
 * that block to WriteAll and moves on. Patch offsets count from the start of the file, so a patch
 * may straddle two blocks, and each read applies just the part that falls inside it.
 */
#include "patched_copy.h"

#include <algorithm>
#include <cstring>

#include "patcher/vtf/byte_copier.h"

namespace ostrevel {

std::error_code ReadPatched(platform::OpenFile& source, std::uint64_t offset,
                            std::span<std::byte> buffer, const std::vector<BytePatch>& patches) {
    if (const std::error_code error = ReadFully(source, offset, buffer)) {
        return error;
    }
    const std::uint64_t end = offset + buffer.size();
    for (const BytePatch& patch : patches) {
        const std::uint64_t patchEnd = patch.offset + patch.bytes.size();
        // Both ranges exclude their end. For a read of 100 to 200, a patch ending at 100 or
        // starting at 200 is passed over. Where patches overlap, the later one in the list wins.
        if (patch.bytes.empty() || patchEnd <= offset || patch.offset >= end) {
            continue;
        }
        const std::uint64_t from = std::max(offset, patch.offset);
        const std::uint64_t to = std::min(end, patchEnd);
        // A patch of 20 bytes at 90, read from 100, puts its bytes 10 to 19 at the start of the
        // buffer.
        std::memcpy(buffer.data() + (from - offset), patch.bytes.data() + (from - patch.offset),
                    static_cast<std::size_t>(to - from));
    }
    return {};
}

std::error_code WriteAll(platform::ReplacementFile& target, std::uint64_t at,
                         std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const platform::IoResult written = target.WriteAt(at, bytes);
        // A write that reports no error but takes no bytes would repeat forever, so it counts as
        // an I/O error.
        if (written.error || written.bytes == 0) {
            return written.error ? written.error : std::make_error_code(std::errc::io_error);
        }
        at += written.bytes;
        bytes = bytes.subspan(written.bytes);
    }
    return {};
}

CopyResult CopyPatched(platform::OpenFile& source, std::uint64_t size,
                       const std::vector<BytePatch>& patches, platform::ReplacementFile& target) {
    constexpr std::size_t Block = 1 << 20;
    // An empty file gets an empty buffer, skips the loop and succeeds.
    std::vector<std::byte> block(static_cast<std::size_t>(std::min<std::uint64_t>(size, Block)));
    for (std::uint64_t at = 0; at < size;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, Block));
        std::span<const std::byte> bytes = std::span(block).first(piece);
        if (const std::error_code error =
                ReadPatched(source, at, std::span(block).first(piece), patches)) {
            return {error, {}};
        }
        if (const std::error_code error = WriteAll(target, at, bytes)) {
            return {{}, error};
        }
        at += piece;
    }
    return {};
}

}  // namespace ostrevel
