#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrevel {

// Where the least significant byte of the minor version sits, and the value
// that a 7.4 file holds there.
inline constexpr std::uint64_t VersionByteOffset = 8;
inline constexpr std::int8_t TargetVersionByte = 4;

// Signature "VTF\0", then the major and minor version as 32-bit little-endian.
inline constexpr std::size_t VersionHeaderSize = 12;
inline constexpr std::array<std::byte, 4> VtfSignature{std::byte{'V'}, std::byte{'T'},
                                                       std::byte{'F'}, std::byte{0}};

inline std::uint32_t ReadLittleEndian32(std::span<const std::byte> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) |
           (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

// Only a real VTF file of major version 7 is ever written to.
inline bool IsVtfVersion7(std::span<const std::byte> header) {
    return header.size() >= VersionHeaderSize &&
           std::equal(VtfSignature.begin(), VtfSignature.end(), header.begin()) &&
           ReadLittleEndian32(header, 4) == 7;
}

}  // namespace ostrevel
