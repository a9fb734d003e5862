#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vtf_format.h"

namespace ostrevel {

using ResourceTag = std::array<std::uint8_t, 3>;
inline constexpr ResourceTag LowResImageTag{0x01, 0, 0};
inline constexpr ResourceTag HighResImageTag{0x30, 0, 0};
// "Auxiliary Compression Info", the 7.6 additions' compression of the image data.
inline constexpr ResourceTag CompressionInfoTag{'A', 'X', 'C'};

struct VtfResource {
    ResourceTag tag{};
    std::uint8_t flags = 0;
    // The offset of the resource's data, or the value itself when HasData() is false.
    std::uint32_t value = 0;
    // Where the entry sits in the file.
    std::size_t entryOffset = 0;

    // Flag 0x02: the entry holds its value, and there is no data chunk.
    bool HasData() const { return (flags & 0x02) == 0; }
};

// The header fields, read from the first bytes of a file. A field that lies
// past the end of those bytes reads as zero; fieldsComplete says whether all
// fields up to the resource table were there.
struct VtfHeader {
    std::int8_t versionByte = 0;
    std::size_t bytesRead = 0;  // of the prefix the fields were read from
    bool fieldsComplete = false;
    std::uint32_t headerSize = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t flags = 0;
    std::uint16_t frames = 0;
    std::uint16_t firstFrame = 0;
    std::int32_t format = 0;
    std::uint8_t mipCount = 0;
    std::int32_t lowResFormat = 0;
    std::uint8_t lowResWidth = 0;
    std::uint8_t lowResHeight = 0;
    std::uint16_t depth = 0;
    std::uint32_t resourceCount = 0;
    // The table's count, its entries and the header size all fit each other
    // and the file.
    bool tableValid = false;
    // The entries that lie within the bytes read, in table order: all of them
    // when tableValid.
    std::vector<VtfResource> resources;

    bool IsEnvironmentMap() const { return (flags & EnvironmentMapFlag) != 0; }
    // Whether the image formats lie within the bytes read.
    bool HasFormat() const { return bytesRead >= FormatOffset + 4; }
    bool HasLowResFormat() const { return bytesRead >= LowResFormatOffset + 4; }
};

// The high-resolution image's entry: present, with data, and the only one.
// Empty otherwise, for then the image data cannot be located with certainty.
std::optional<VtfResource> FindSingleImage(const VtfHeader& header);

// The bytes the file holds for the image data: from the single image's offset
// to the next data or the end of the file. Empty when the table is not valid
// or the image cannot be located.
std::optional<std::uint64_t> StoredImageBytes(const VtfHeader& header, std::uint64_t fileSize);

// Reads the header of a VTF file of major version 7 from its first bytes
// (`prefix`, at most MaxHeaderPrefix of them are used) and the file's size.
// Empty for anything else. Reads nothing outside `prefix`.
std::optional<VtfHeader> ReadVtfHeader(std::span<const std::byte> prefix, std::uint64_t fileSize);

}  // namespace ostrevel
