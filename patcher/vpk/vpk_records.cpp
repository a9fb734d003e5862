/*
 * Lays out VPK directory records as bytes and rebuilds a directory file's header and tree with
 * some entries changed. The splice functions turn a change to one parsed entry into a replacement
 * of bytes at its old file offset, and VpkHeadWithSplices applies a batch of them in one pass. The
 * result ends with the tree: the sections after it and their checksums are left to the caller.
 */
#include "vpk_records.h"

#include <algorithm>

#include "patcher/bytes/little_endian.h"

namespace ostrevel {

// The field offsets mirror those ReadEntry reads, and the closing 0xFFFF is what it insists on, so
// the two must change together.
std::array<std::byte, VpkEntryRecordSize> VpkEntryRecord(std::uint32_t crc,
                                                         std::uint16_t preloadSize,
                                                         std::uint16_t archiveIndex,
                                                         std::uint32_t offset,
                                                         std::uint32_t length) {
    std::array<std::byte, VpkEntryRecordSize> record{};
    StoreLe32(record, 0, crc);
    StoreLe16(record, 4, preloadSize);
    StoreLe16(record, 6, archiveIndex);
    StoreLe32(record, 8, offset);
    StoreLe32(record, 12, length);
    StoreLe16(record, 16, 0xFFFF);
    return record;
}

std::array<std::byte, VpkChunkHashSize> VpkChunkHashRecord(std::uint32_t archiveIndex,
                                                           std::uint32_t offset,
                                                           std::uint32_t count,
                                                           const Md5Digest& md5) {
    std::array<std::byte, VpkChunkHashSize> record{};
    StoreLe32(record, 0, archiveIndex);
    StoreLe32(record, 4, offset);
    StoreLe32(record, 8, count);
    std::copy(md5.begin(), md5.end(), record.begin() + 12);
    return record;
}

VpkTreeSplice VpkCrcSplice(const VpkEntry& entry, std::uint32_t crc) {
    std::vector<std::byte> bytes(4);
    StoreLe32(bytes, 0, crc);
    return {entry.crcOffset + VpkEntryCrcOffset, 4, std::move(bytes)};
}

VpkTreeSplice VpkRecordSplice(const VpkEntry& entry, std::uint32_t crc, std::uint16_t archiveIndex,
                              std::uint32_t offset, std::uint32_t length) {
    // The preload count is written as 0 because the splice also removes the preload bytes. With 40
    // of them, 58 bytes give way to 18 and the tree shrinks by 40.
    const auto record = VpkEntryRecord(crc, 0, archiveIndex, offset, length);
    return {
        entry.crcOffset, VpkEntryRecordSize + entry.preloadSize, {record.begin(), record.end()}};
}

// The position counts from the entry's first preload byte. Position and size together must stay
// within preloadSize, or the splice would overwrite what follows in the tree.
VpkTreeSplice VpkPreloadSplice(const VpkEntry& entry, std::uint64_t position,
                               std::span<const std::byte> bytes) {
    return {entry.preloadOffset + position, bytes.size(), {bytes.begin(), bytes.end()}};
}

std::vector<std::byte> VpkHeadWithSplices(const VpkDirectory& directory,
                                          std::span<const std::byte> headerAndTree,
                                          std::vector<VpkTreeSplice> splices,
                                          std::uint32_t fileDataSize,
                                          std::uint32_t chunkHashesSize) {
    // Splice offsets refer to the tree as it was read. Going through them in rising order and
    // copying the untouched stretches between them keeps them valid, however much earlier splices
    // change the length.
    std::sort(splices.begin(), splices.end(),
              [](const VpkTreeSplice& a, const VpkTreeSplice& b) { return a.offset < b.offset; });
    const auto at = [&](std::uint64_t offset) {
        return headerAndTree.begin() + static_cast<std::ptrdiff_t>(offset);
    };
    std::vector<std::byte> head(headerAndTree.begin(), at(directory.headerSize));
    std::uint64_t from = directory.headerSize;
    for (const VpkTreeSplice& splice : splices) {
        head.insert(head.end(), at(from), at(splice.offset));
        head.insert(head.end(), splice.inserted.begin(), splice.inserted.end());
        // Continues behind the removed bytes. With a 28-byte header and a 100-byte tree, removing
        // 58 bytes at 50 for 18 new ones copies 22, adds 18 and then copies the 20 from 108 on, a
        // tree of 60.
        from = splice.offset + splice.removed;
    }
    head.insert(head.end(), at(from), at(directory.InDirectoryDataOffset()));
    StoreLe32(head, VpkTreeSizeOffset,
              static_cast<std::uint32_t>(head.size() - directory.headerSize));
    // A version 1 header ends at byte 12, so writing these fields there would overwrite the start
    // of its tree.
    if (directory.version == 2) {
        StoreLe32(head, VpkFileDataSizeOffset, fileDataSize);
        StoreLe32(head, VpkChunkHashesSizeOffset, chunkHashesSize);
    }
    return head;
}

}  // namespace ostrevel
