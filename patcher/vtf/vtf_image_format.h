#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrevel {

// How much room an image of a format takes: bytes per pixel, or bytes per 4x4
// block for the block-compressed formats.
struct ImageFormatSize {
    std::uint32_t bytesPerUnit = 0;
    bool blocks = false;
};

// The size of the formats whose number and layout every engine branch and
// reader agrees on, and for which all-zero bytes are valid (black) data.
// Empty for every other number, the palette format P8 included.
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

// The name of a format that only the 7.6 additions define; empty for others.
std::optional<std::string_view> FormatNewerThan75(std::int32_t format);

}  // namespace ostrevel
