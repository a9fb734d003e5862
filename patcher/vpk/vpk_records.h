#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vpk_directory.h"

namespace ostrevel {

// The records of a VPK directory file as a writer lays them out. Pure: the
// bytes only, no I/O.

// The 18 bytes after an entry's path in the tree: its CRC, the count of its
// preload bytes (which follow the record), its archive, the offset and the
// length of its data there, and the terminator.
constexpr std::size_t VpkEntryRecordSize = 18;
constexpr std::size_t VpkEntryCrcOffset = 0;
std::array<std::byte, VpkEntryRecordSize> VpkEntryRecord(std::uint32_t crc,
                                                         std::uint16_t preloadSize,
                                                         std::uint16_t archiveIndex,
                                                         std::uint32_t offset,
                                                         std::uint32_t length);

// A version 2 archive checksum record: the archive, the chunk's offset and
// length there, its MD5.
std::array<std::byte, VpkChunkHashSize> VpkChunkHashRecord(std::uint32_t archiveIndex,
                                                           std::uint32_t offset,
                                                           std::uint32_t count,
                                                           const Md5Digest& md5);

// A piece of the tree replaced: `removed` bytes at `offset` (of the file, in
// the tree) give way to `inserted`, which may be longer or shorter.
struct VpkTreeSplice {
    std::uint64_t offset = 0;
    std::uint64_t removed = 0;
    std::vector<std::byte> inserted;
};

// The splices that change one entry: its CRC alone; its whole record, its
// preload bytes gone (its data lies wholly elsewhere now); some of its
// preload bytes.
VpkTreeSplice VpkCrcSplice(const VpkEntry& entry, std::uint32_t crc);
VpkTreeSplice VpkRecordSplice(const VpkEntry& entry, std::uint32_t crc, std::uint16_t archiveIndex,
                              std::uint32_t offset, std::uint32_t length);
VpkTreeSplice VpkPreloadSplice(const VpkEntry& entry, std::uint64_t position,
                               std::span<const std::byte> bytes);

// The header and the tree (`headerAndTree`, as read) with the splices made,
// none overlapping, and the header's sizes set: the tree's from what it now
// holds, and for version 2 the data's and the archive checksums' as given.
std::vector<std::byte> VpkHeadWithSplices(const VpkDirectory& directory,
                                          std::span<const std::byte> headerAndTree,
                                          std::vector<VpkTreeSplice> splices,
                                          std::uint32_t fileDataSize,
                                          std::uint32_t chunkHashesSize);

// Where the tree's size, the data's and the archive checksums' lie in the
// header.
constexpr std::size_t VpkTreeSizeOffset = 8;
constexpr std::size_t VpkFileDataSizeOffset = 12;
constexpr std::size_t VpkChunkHashesSizeOffset = 16;

}  // namespace ostrevel
