#include "vpk_directory_rewrite.h"

#include <algorithm>
#include <cstring>

#include "patcher/vpk/md5.h"
#include "patcher/vtf/byte_copier.h"

namespace ostrevel {
namespace {

constexpr std::size_t CopyBlock = 1 << 20;

void Put32(std::vector<std::byte>& out, std::size_t at, std::uint64_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::byte>(value >> (8 * i));
    }
}

// Writes in order, hashing what the whole file's MD5 covers.
class Writer {
public:
    Writer(platform::ReplacementFile& target, std::uint64_t hashedEnd)
        : target_(target), hashedEnd_(hashedEnd) {}

    std::error_code Write(std::span<const std::byte> bytes) {
        if (at_ < hashedEnd_) {
            const auto hashed =
                static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), hashedEnd_ - at_));
            whole_.Add(bytes.first(hashed));
        }
        if (const std::error_code error = WriteAll(target_, at_, bytes)) {
            return error;
        }
        at_ += bytes.size();
        return {};
    }
    Md5Digest Whole() { return whole_.Finish(); }

private:
    platform::ReplacementFile& target_;
    std::uint64_t hashedEnd_;
    std::uint64_t at_ = 0;
    Md5 whole_;
};

}  // namespace

VpkRewriteResult RewriteVpkDirectory(const VpkDirectory& directory,
                                     std::span<const std::byte> headerAndTree,
                                     platform::OpenFile& source, std::uint64_t size,
                                     const VpkDirectoryEdit& edit,
                                     platform::ReplacementFile& target) {
    // The tree, spliced.
    std::vector<VpkTreeSplice> splices = edit.tree;
    std::sort(splices.begin(), splices.end(),
              [](const VpkTreeSplice& a, const VpkTreeSplice& b) { return a.offset < b.offset; });
    std::vector<std::byte> head(headerAndTree.begin(),
                                headerAndTree.begin() + directory.headerSize);
    std::uint64_t from = directory.headerSize;
    for (const VpkTreeSplice& splice : splices) {
        head.insert(head.end(), headerAndTree.begin() + static_cast<std::ptrdiff_t>(from),
                    headerAndTree.begin() + static_cast<std::ptrdiff_t>(splice.offset));
        head.insert(head.end(), splice.inserted.begin(), splice.inserted.end());
        from = splice.offset + splice.removed;
    }
    const std::uint64_t treeEnd = directory.InDirectoryDataOffset();
    head.insert(head.end(), headerAndTree.begin() + static_cast<std::ptrdiff_t>(from),
                headerAndTree.begin() + static_cast<std::ptrdiff_t>(treeEnd));
    const std::uint64_t treeSize = head.size() - directory.headerSize;
    Put32(head, 8, treeSize);

    const bool hashed = directory.version == 2;
    // The chunk records, patched and added to.
    std::vector<std::byte> chunks;
    std::uint64_t dataEnd = size;
    if (hashed) {
        chunks.resize(directory.chunkHashesSize);
        if (const std::error_code error =
                ReadPatched(source, directory.ChunkHashesOffset(), chunks, edit.patches)) {
            return {error, {}};
        }
        chunks.insert(chunks.end(), edit.addedChunkHashes.begin(), edit.addedChunkHashes.end());
        Put32(head, 16, chunks.size());
        Put32(head, 12, std::uint64_t{directory.fileDataSize} + edit.appended.size());
        dataEnd = directory.ChunkHashesOffset();
    }
    const std::uint64_t newDataStart = head.size();
    const std::uint64_t hashedEnd =
        hashed ? newDataStart + (dataEnd - treeEnd) + edit.appended.size() + chunks.size() + 32 : 0;
    Writer writer(target, hashedEnd);
    if (const std::error_code error = writer.Write(head)) {
        return {{}, error};
    }
    // The data kept in the directory (in version 1, all after the tree).
    std::vector<std::byte> block(CopyBlock);
    for (std::uint64_t at = treeEnd; at < dataEnd;) {
        const auto piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(dataEnd - at, CopyBlock));
        if (const std::error_code error =
                ReadPatched(source, at, std::span(block).first(piece), edit.patches)) {
            return {error, {}};
        }
        if (const std::error_code error = writer.Write(std::span(block).first(piece))) {
            return {{}, error};
        }
        at += piece;
    }
    if (const std::error_code error = writer.Write(edit.appended)) {
        return {{}, error};
    }
    if (!hashed) {
        return {};
    }
    const Md5Digest tree = Md5Of(std::span(head).subspan(directory.headerSize));
    const Md5Digest chunkHashes = Md5Of(chunks);
    for (const std::span<const std::byte> piece :
         {std::span<const std::byte>(chunks), std::span<const std::byte>(tree),
          std::span<const std::byte>(chunkHashes)}) {
        if (const std::error_code error = writer.Write(piece)) {
            return {{}, error};
        }
    }
    const Md5Digest whole = writer.Whole();
    if (const std::error_code error = writer.Write(whole)) {
        return {{}, error};
    }
    // Whatever follows the checksums (a signed file is never rewritten).
    for (std::uint64_t at = directory.OtherHashesOffset() + directory.otherHashesSize; at < size;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, CopyBlock));
        if (const std::error_code error = ReadFully(source, at, std::span(block).first(piece))) {
            return {error, {}};
        }
        if (const std::error_code error = writer.Write(std::span(block).first(piece))) {
            return {{}, error};
        }
        at += piece;
    }
    return {};
}

}  // namespace ostrevel
