#include "vtf_test_image.h"

#include <array>

namespace ostrevel::test {
namespace {

// Bytes a pixel of the formats every branch numbers alike, 0 to 29; 0 for
// the block formats (DXT1, DXT3, DXT5, DXT1 with one-bit alpha) and for P8,
// written at one byte a pixel like an unknown format.
constexpr std::array<std::uint8_t, 30> BytesPerPixel = {4, 4, 3, 3, 2, 1, 2, 0, 1,  3,  //
                                                        3, 4, 4, 0, 0, 0, 4, 2, 2,  2,  //
                                                        0, 2, 2, 4, 8, 8, 4, 4, 12, 16};

}  // namespace

std::uint64_t TestImageBytes(std::int32_t format, std::uint32_t width, std::uint32_t height,
                             std::uint32_t depth, bool numbered74) {
    const std::uint64_t pixels = std::uint64_t{width} * height * depth;
    const std::uint64_t blocks = std::uint64_t{(width + 3) / 4} * ((height + 3) / 4) * depth;
    if (numbered74 && (format == Ati2n || format == Ati1n)) {
        return blocks * (format == Ati2n ? 16 : 8);
    }
    switch (format) {
        case Rg1616F:
        case Rgbx8888:
        case Rgba1010102:
        case Bgra1010102:
            return pixels * 4;
        case R16F:
            return pixels * 2;
        case Rg3232F:
            return pixels * 8;
        case Dxt1:
        case 20:  // DXT1 with one-bit alpha
        case Ati1nOf75:
            return blocks * 8;
        case Dxt3:
        case Dxt5:
        case Bc7:
        case Bc6h:
        case Ati2nOf75:
            return blocks * 16;
        case NoFormat:
            return 0;
        default:
            break;
    }
    if (format >= 0 && format < 30 && BytesPerPixel[static_cast<std::size_t>(format)] != 0) {
        return pixels * BytesPerPixel[static_cast<std::size_t>(format)];
    }
    return pixels;
}

}  // namespace ostrevel::test
