/*
 * Writes a VPK directory file anew, front to back: new header and tree, kept data, appended data,
 * then for version 2 the checksum sections. All output goes through one Writer, which tracks the
 * position and feeds the whole-file MD5 as it writes, so nothing has to be read back. The order of
 * the writes is therefore the layout of the file and cannot be changed freely. Read and write
 * failures come back in separate fields, and the first one ends the work.
 */
#include "vpk_directory_rewrite.h"

#include <algorithm>

#include "patcher/vpk/md5.h"
#include "patcher/vtf/byte_copier.h"

namespace ostrevel {
namespace {

constexpr std::size_t CopyBlock = 1 << 20;

// Writes in order, hashing what the whole file's MD5 covers.
class Writer {
public:
    // `hashedEnd` is a position in the new file; bytes from there on are written but not hashed,
    // and 0 turns hashing off.
    Writer(platform::ReplacementFile& target, std::uint64_t hashedEnd)
        : target_(target), hashedEnd_(hashedEnd) {}

    std::error_code Write(std::span<const std::byte> bytes) {
        if (at_ < hashedEnd_) {
            // A write may cross the end of the hashed part: at position 90 with the end at 100,
            // only the first 10 of 20 bytes are hashed.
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

    // `count` bytes of `source` from `from`, patched, a block at a time.
    VpkRewriteResult Copy(platform::OpenFile& source, std::uint64_t from, std::uint64_t count,
                          const std::vector<BytePatch>& patches) {
        // A count of 2.5 MiB goes in pieces of 1, 1 and 0.5 MiB through the one block; a count of
        // zero reads and writes nothing.
        for (std::uint64_t done = 0; done < count;) {
            const auto piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(count - done, CopyBlock));
            const std::span<std::byte> bytes = std::span(block_).first(piece);
            // The position given is the one in `source`, which differs from the writer's own as
            // soon as the tree changes length.
            if (const std::error_code error = ReadPatched(source, from + done, bytes, patches)) {
                return {error, {}};
            }
            if (const std::error_code error = Write(bytes)) {
                return {{}, error};
            }
            done += piece;
        }
        return {};
    }

    // Ends the digest, so it is called once, after the last hashed byte is written.
    Md5Digest Whole() { return whole_.Finish(); }

private:
    platform::ReplacementFile& target_;
    std::uint64_t hashedEnd_;
    std::uint64_t at_ = 0;
    Md5 whole_;
    std::vector<std::byte> block_ = std::vector<std::byte>(CopyBlock);
};

// Where the data the directory file holds ends: in version 1, at the file's
// end; in version 2, where the checksums begin.
std::uint64_t DataEnd(const VpkDirectory& directory, std::uint64_t size) {
    return directory.version == 2 ? directory.ChunkHashesOffset() : size;
}

std::vector<std::byte> Head(const VpkDirectory& directory, std::span<const std::byte> headerAndTree,
                            const VpkDirectoryEdit& edit) {
    // The sums are made in 64 bits and then narrowed to 32 for the header, so the caller has to
    // keep both within that range.
    const std::uint64_t chunks =
        std::uint64_t{directory.chunkHashesSize} + edit.addedChunkHashes.size();
    return VpkHeadWithSplices(
        directory, headerAndTree, edit.tree,
        static_cast<std::uint32_t>(std::uint64_t{directory.fileDataSize} + edit.appendedSize),
        static_cast<std::uint32_t>(chunks));
}

}  // namespace

// Patches replace bytes one for one and add nothing. A file of 1000 bytes whose splice removes 4
// and inserts 10, with 200 bytes appended and 28 bytes of checksum records, comes to 1234.
std::uint64_t RewrittenVpkSize(std::uint64_t size, const VpkDirectoryEdit& edit) {
    // Signed, as splices may make the tree shorter.
    std::int64_t treeChange = 0;
    for (const VpkTreeSplice& splice : edit.tree) {
        treeChange += static_cast<std::int64_t>(splice.inserted.size()) -
                      static_cast<std::int64_t>(splice.removed);
    }
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(size) + treeChange) +
           edit.appendedSize + edit.addedChunkHashes.size();
}

VpkRewriteResult RewriteVpkDirectory(const VpkDirectory& directory,
                                     std::span<const std::byte> headerAndTree,
                                     platform::OpenFile& source, std::uint64_t size,
                                     const VpkDirectoryEdit& edit,
                                     platform::ReplacementFile& target) {
    const std::vector<std::byte> head = Head(directory, headerAndTree, edit);
    const bool hashed = directory.version == 2;
    const std::uint64_t treeEnd = directory.InDirectoryDataOffset();
    const std::uint64_t dataEnd = DataEnd(directory, size);
    // The archive checksum records, patched and added to.
    std::vector<std::byte> chunks;
    if (hashed) {
        chunks.resize(directory.chunkHashesSize);
        // The records are taken into memory before anything is written: their final size goes into
        // the end of the hashed part, and their MD5 is written after them.
        if (const std::error_code error =
                ReadPatched(source, directory.ChunkHashesOffset(), chunks, edit.patches)) {
            return {error, {}};
        }
        chunks.insert(chunks.end(), edit.addedChunkHashes.begin(), edit.addedChunkHashes.end());
    }
    // The whole-file MD5 covers everything before itself, including the two 16-byte digests of the
    // tree and the records, hence 32. A head of 500, kept data of 300, 100 appended and 56 of
    // records give 988.
    const std::uint64_t hashedEnd =
        hashed ? head.size() + (dataEnd - treeEnd) + edit.appendedSize + chunks.size() + 32 : 0;
    Writer writer(target, hashedEnd);
    if (const std::error_code error = writer.Write(head)) {
        return {{}, error};
    }
    // The data kept in the directory (in version 1, all after the tree), then
    // what is added after it.
    if (VpkRewriteResult copied = writer.Copy(source, treeEnd, dataEnd - treeEnd, edit.patches);
        !copied.Done()) {
        return copied;
    }
    // `appended` may stay null when the size is zero, as it is used only in here.
    if (edit.appendedSize != 0) {
        if (VpkRewriteResult copied = writer.Copy(*edit.appended, 0, edit.appendedSize, {});
            !copied.Done()) {
            return copied;
        }
    }
    // For version 1 the kept data ran to the end of the source, so nothing is left to write.
    if (!hashed) {
        return {};
    }
    // The tree's digest leaves out the header that `head` starts with, and is taken over the
    // spliced tree.
    const Md5Digest tree = Md5Of(std::span(head).subspan(directory.headerSize));
    const Md5Digest chunkHashes = Md5Of(chunks);
    // This is their order in the file. The three go through the writer so that they count in the
    // whole-file digest too.
    for (const std::span<const std::byte> piece :
         {std::span<const std::byte>(chunks), std::span<const std::byte>(tree),
          std::span<const std::byte>(chunkHashes)}) {
        if (const std::error_code error = writer.Write(piece)) {
            return {{}, error};
        }
    }
    // Taken only now that all covered bytes are through. The writer stands exactly at the end of
    // the hashed part, so writing the digest does not add to it.
    const Md5Digest whole = writer.Whole();
    if (const std::error_code error = writer.Write(whole)) {
        return {{}, error};
    }
    // Whatever follows the checksums (a signed file is never rewritten).
    const std::uint64_t rest = directory.OtherHashesOffset() + directory.otherHashesSize;
    // The min() makes the count zero, rather than wrapping round, when the checksums reach the end
    // of the file or beyond.
    return writer.Copy(source, rest, size - std::min(size, rest), {});
}

}  // namespace ostrevel
