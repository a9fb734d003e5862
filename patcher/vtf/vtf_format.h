#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "patcher/bytes/little_endian.h"

namespace ostrevel {

// Where the least significant byte of the minor version sits, and the value
// that a 7.4 file holds there.
inline constexpr std::uint64_t VersionByteOffset = 8;
inline constexpr std::int8_t TargetVersionByte = 4;

// Signature "VTF\0", then the major and minor version as 32-bit little-endian.
inline constexpr std::size_t VersionHeaderSize = 12;
inline constexpr std::array<std::byte, 4> VtfSignature{std::byte{'V'}, std::byte{'T'},
                                                       std::byte{'F'}, std::byte{0}};

// The file's numbers are little-endian, as every format's here.
inline std::uint32_t ReadLittleEndian32(std::span<const std::byte> bytes, std::size_t offset) {
    return LoadLe32(bytes, offset);
}

inline std::uint16_t ReadLittleEndian16(std::span<const std::byte> bytes, std::size_t offset) {
    return LoadLe16(bytes, offset);
}

inline std::array<std::byte, 4> LittleEndian32(std::uint32_t value) {
    std::array<std::byte, 4> bytes{};
    StoreLe32(bytes, 0, value);
    return bytes;
}

// Where the header's fields lie, all little-endian. The header's size ends
// with the resource table; the low-resolution image is the thumbnail.
inline constexpr std::size_t HeaderSizeOffset = 12;
inline constexpr std::size_t WidthOffset = 16;
inline constexpr std::size_t HeightOffset = 18;
inline constexpr std::size_t FlagsOffset = 20;
inline constexpr std::size_t FramesOffset = 24;
inline constexpr std::size_t FirstFrameOffset = 26;
inline constexpr std::size_t FormatOffset = 52;
inline constexpr std::size_t MipCountOffset = 56;
inline constexpr std::size_t LowResFormatOffset = 57;
inline constexpr std::size_t LowResWidthOffset = 61;
inline constexpr std::size_t LowResHeightOffset = 62;
inline constexpr std::size_t DepthOffset = 63;
inline constexpr std::size_t ResourceCountOffset = 68;

// From 7.3 on, the resource table follows the fixed fields; the engine reads
// at most 32 entries, so no header of interest is longer than MaxHeaderPrefix
// bytes. A resource entry's flag byte sits after its 3-byte tag, its offset
// (or value) after that.
inline constexpr std::size_t ResourceTableOffset = 80;
inline constexpr std::size_t ResourceEntrySize = 8;
inline constexpr std::uint32_t MaxResources = 32;
inline constexpr std::size_t MaxHeaderPrefix =
    ResourceTableOffset + MaxResources * ResourceEntrySize;
inline constexpr std::size_t ResourceEntryValueOffset = 4;

// Header flags: the data's alpha is one bit or eight bits deep, and the
// texture is an environment map (six faces a frame from 7.5 on, seven before).
inline constexpr std::uint32_t OneBitAlphaFlag = 0x1000;
inline constexpr std::uint32_t EightBitAlphaFlag = 0x2000;
inline constexpr std::uint32_t EnvironmentMapFlag = 0x4000;

// The compression resource of the 7.6 additions ("AXC"). Its data: a 32-bit
// length, then either a 32-bit strength (the first version, always Deflate)
// or a 16-bit strength and a 16-bit method, then one 32-bit compressed size
// for each image in stored order: mip by mip from the smallest, frame by
// frame, face by face; the slices of a volume texture are one image.
// Strength 0 means nothing was compressed; a method of 0 or below is the first
// version's strength read as 16 bits, and so Deflate.
inline constexpr std::size_t CompressionStrengthOffset = 4;
inline constexpr std::size_t CompressionMethodOffset = 6;
inline constexpr std::size_t CompressionSizesOffset = 8;
inline constexpr std::int16_t CompressionMethodDeflate = 8;
inline constexpr std::int16_t CompressionMethodZstandard = 93;

// Only a real VTF file of major version 7 is ever written to.
inline bool IsVtfVersion7(std::span<const std::byte> header) {
    return header.size() >= VersionHeaderSize &&
           std::equal(VtfSignature.begin(), VtfSignature.end(), header.begin()) &&
           ReadLittleEndian32(header, 4) == 7;
}

}  // namespace ostrevel
