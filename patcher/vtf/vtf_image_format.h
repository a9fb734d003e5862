#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace ostrevel {

// Image formats by their number in the header.
inline constexpr std::int32_t FormatRgba8888 = 0;
inline constexpr std::int32_t FormatRgba16161616F = 24;
inline constexpr std::int32_t FormatR8 = 69;
inline constexpr std::int32_t FormatBc7 = 70;
inline constexpr std::int32_t FormatBc6h = 71;
// The header's value for "no low-resolution image".
inline constexpr std::int32_t FormatNone = -1;

// How much room an image of a format takes: bytes per pixel, or bytes per 4x4
// block for the block-compressed formats.
struct ImageFormatSize {
    std::uint32_t bytesPerUnit = 0;
    bool blocks = false;
};

// Whether every 7.4 reader knows the format by this number: 0 (RGBA8888) to
// 29 (RGBA32323232F). The numbers after 29 mean different formats in
// different engine branches, and 69 to 71 exist only from 7.6 on.
bool DefinedIn74(std::int32_t format);

// The size of the formats whose layout is known with certainty: those 7.4
// defines, but for the palette format P8, which no VTF stores, and the three
// that only 7.6 defines (R8, BC7, BC6H). Empty for every other number.
std::optional<ImageFormatSize> KnownImageFormatSize(std::int32_t format);

// The bytes of one image; the dimensions are at most 65535, so it cannot
// overflow. Blocks cover whole 4x4 squares, also below 4 pixels.
std::uint64_t ImageBytes(ImageFormatSize size, std::uint32_t width, std::uint32_t height,
                         std::uint32_t depth);

// A dimension of mip level `level` (0 the largest): halved from one level to
// the next, down to 1; dimensions fit 16 bits, so from level 16 on it is 1.
inline std::uint32_t MipDimension(std::uint32_t size, unsigned level) {
    return level >= 16 ? 1 : std::max<std::uint32_t>(1, size >> level);
}

}  // namespace ostrevel
