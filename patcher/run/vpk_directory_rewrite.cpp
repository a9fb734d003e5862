#include "vpk_directory_rewrite.h"

#include <algorithm>
#include <cstring>

#include "patcher/vpk/md5.h"
#include "patcher/vtf/byte_copier.h"

namespace ostrevel {
namespace {

constexpr std::size_t CopyBlock = 1 << 20;

// Hashes `length` bytes at `offset`, patched, a block at a time.
std::error_code HashPatched(platform::OpenFile& source, std::uint64_t offset, std::uint64_t length,
                            const std::vector<VpkBytePatch>& patches, Md5Digest& digest) {
    Md5 md5;
    std::vector<std::byte> block(
        static_cast<std::size_t>(std::min<std::uint64_t>(length, CopyBlock)));
    while (length > 0) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, block.size()));
        if (const std::error_code error =
                ReadPatched(source, offset, std::span(block).first(piece), patches)) {
            return error;
        }
        md5.Add(std::span(block).first(piece));
        offset += piece;
        length -= piece;
    }
    digest = md5.Finish();
    return {};
}

VpkBytePatch DigestPatch(std::uint64_t offset, const Md5Digest& digest) {
    return {offset, std::vector<std::byte>(digest.begin(), digest.end())};
}

}  // namespace

std::error_code ReadPatched(platform::OpenFile& source, std::uint64_t offset,
                            std::span<std::byte> buffer, const std::vector<VpkBytePatch>& patches) {
    if (const std::error_code error = ReadFully(source, offset, buffer)) {
        return error;
    }
    const std::uint64_t end = offset + buffer.size();
    for (const VpkBytePatch& patch : patches) {
        const std::uint64_t patchEnd = patch.offset + patch.bytes.size();
        if (patch.bytes.empty() || patchEnd <= offset || patch.offset >= end) {
            continue;
        }
        const std::uint64_t from = std::max(offset, patch.offset);
        const std::uint64_t to = std::min(end, patchEnd);
        std::memcpy(buffer.data() + (from - offset), patch.bytes.data() + (from - patch.offset),
                    static_cast<std::size_t>(to - from));
    }
    return {};
}

VpkRewriteResult RewriteVpkDirectory(const VpkDirectory& directory, platform::OpenFile& source,
                                     std::uint64_t size, std::vector<VpkBytePatch> patches,
                                     platform::ReplacementFile& target) {
    const bool hashed = directory.version == 2;
    if (hashed) {
        Md5Digest tree{};
        Md5Digest chunks{};
        if (const std::error_code error =
                HashPatched(source, directory.headerSize, directory.treeSize, patches, tree)) {
            return {error, {}};
        }
        if (const std::error_code error = HashPatched(source, directory.ChunkHashesOffset(),
                                                      directory.chunkHashesSize, patches, chunks)) {
            return {error, {}};
        }
        patches.push_back(DigestPatch(directory.OtherHashesOffset(), tree));
        patches.push_back(DigestPatch(directory.OtherHashesOffset() + 16, chunks));
    }
    // Everything before the whole file's MD5 is hashed as it is written; the
    // MD5 itself goes in once that is done.
    const std::uint64_t hashedEnd = hashed ? directory.WholeFileHashedSize() : size;
    Md5 whole;
    std::vector<std::byte> block(CopyBlock);
    std::uint64_t offset = 0;
    while (offset < size) {
        if (hashed && offset == hashedEnd) {
            const Md5Digest digest = whole.Finish();
            const platform::IoResult written = target.WriteAt(offset, digest);
            if (written.error || written.bytes != digest.size()) {
                return {{},
                        written.error ? written.error : std::make_error_code(std::errc::io_error)};
            }
            offset += digest.size();
            continue;
        }
        const std::uint64_t stop = offset < hashedEnd ? hashedEnd : size;
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(stop - offset, CopyBlock));
        const std::span<std::byte> bytes = std::span(block).first(piece);
        if (const std::error_code error = ReadPatched(source, offset, bytes, patches)) {
            return {error, {}};
        }
        if (hashed && offset < hashedEnd) {
            whole.Add(bytes);
        }
        const platform::IoResult written = target.WriteAt(offset, bytes);
        if (written.error || written.bytes != piece) {
            return {{}, written.error ? written.error : std::make_error_code(std::errc::io_error)};
        }
        offset += piece;
    }
    return {};
}

}  // namespace ostrevel
