#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "md5.h"

namespace ostrevel {

constexpr std::uint32_t VpkSignature = 0x55AA1234;
// The archive index of an entry whose data follows the tree in the
// directory file itself.
constexpr std::uint16_t VpkInDirectory = 0x7FFF;
constexpr std::size_t VpkHeaderSizeV1 = 12;
constexpr std::size_t VpkHeaderSizeV2 = 28;
constexpr std::size_t VpkChunkHashSize = 28;
constexpr std::size_t VpkOtherHashesSize = 48;

struct VpkEntry {
    std::string path;                 // "folder/name.ext", or "name.ext" at the root
    std::uint32_t crc = 0;            // of the preload bytes followed by the archive bytes
    std::uint64_t crcOffset = 0;      // where the CRC is kept in the directory file
    std::uint64_t preloadOffset = 0;  // where the preload bytes are in the directory file
    std::uint16_t preloadSize = 0;
    std::uint16_t archiveIndex = 0;
    std::uint32_t archiveOffset = 0;  // from the start of the archive's data
    std::uint32_t archiveLength = 0;

    bool InDirectory() const { return archiveIndex == VpkInDirectory; }
    std::uint64_t Size() const { return std::uint64_t{preloadSize} + archiveLength; }
};

// Version 2: the MD5 of one chunk of a numbered archive.
struct VpkChunkHash {
    std::uint32_t archiveIndex = 0;
    std::uint32_t offset = 0;
    std::uint32_t count = 0;
    Md5Digest md5{};
    std::uint64_t md5Offset = 0;  // where the MD5 is kept in the directory file
};

struct VpkDirectory {
    std::uint32_t version = 0;
    std::uint32_t headerSize = 0;
    std::uint32_t treeSize = 0;
    // Version 2 only.
    std::uint32_t fileDataSize = 0;
    std::uint32_t chunkHashesSize = 0;
    std::uint32_t otherHashesSize = 0;
    std::uint32_t signatureSize = 0;

    std::vector<VpkEntry> entries;
    std::vector<VpkChunkHash> chunkHashes;

    // Where the data of entries kept in the directory file starts.
    std::uint64_t InDirectoryDataOffset() const { return std::uint64_t{headerSize} + treeSize; }
    std::uint64_t ChunkHashesOffset() const { return InDirectoryDataOffset() + fileDataSize; }
    std::uint64_t OtherHashesOffset() const { return ChunkHashesOffset() + chunkHashesSize; }
    // Everything the whole-file MD5 covers: all before that MD5 itself.
    std::uint64_t WholeFileHashedSize() const { return OtherHashesOffset() + 32; }
};

struct VpkHeaderFacts {
    std::uint32_t version = 0;
    std::uint32_t headerSize = 0;
    // The bytes to read for ParseVpkDirectory: the header and the tree.
    std::uint64_t treeEnd = 0;
};

// From the first VpkHeaderSizeV2 bytes (fewer for a short file): a VPK of a
// version this program reads, or the reason it is not one.
struct VpkHeaderRead {
    std::optional<VpkHeaderFacts> facts;
    std::string problem;  // empty with no facts: not a VPK directory at all
    // The problem is a version this program does not read, not damage.
    bool unsupported = false;
};
VpkHeaderRead ReadVpkHeader(std::span<const std::byte> start, std::uint64_t fileSize);

struct VpkParse {
    std::optional<VpkDirectory> directory;
    std::string problem;  // why not, in plain words
};

// The directory from its header and tree (`headerAndTree`, the first treeEnd
// bytes) and, for version 2, its chunk hashes (`chunkHashes`, the
// chunkHashesSize bytes at ChunkHashesOffset). Every offset and size is
// checked against the directory file's size; the archives' sizes are checked
// where they are read.
VpkParse ParseVpkDirectory(std::span<const std::byte> headerAndTree, std::uint64_t fileSize);
std::string ParseVpkChunkHashes(VpkDirectory& directory, std::span<const std::byte> chunkHashes);

}  // namespace ostrevel
