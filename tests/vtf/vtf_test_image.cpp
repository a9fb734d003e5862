#include "vtf_test_image.h"

namespace ostrevel::test {

std::uint64_t TestImageBytes(std::int32_t format, std::uint32_t width, std::uint32_t height,
                             std::uint32_t depth, bool numbered74) {
    const std::uint64_t pixels = std::uint64_t{width} * height * depth;
    const std::uint64_t blocks = std::uint64_t{(width + 3) / 4} * ((height + 3) / 4) * depth;
    if (numbered74 && (format == Ati2n || format == Ati1n)) {
        return blocks * (format == Ati2n ? 16 : 8);
    }
    switch (format) {
        case Rgba8888:
        case Bgrx8888:
        case Rg1616F:
        case Rgbx8888:
        case Rgba1010102:
        case Bgra1010102:
            return pixels * 4;
        case Bgr888:
            return pixels * 3;
        case R16F:
            return pixels * 2;
        case Rgba16161616F:
        case Rgba16161616:
        case Rg3232F:
            return pixels * 8;
        case Rgba32323232F:
            return pixels * 16;
        case Dxt1:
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
            return pixels;
    }
}

}  // namespace ostrevel::test
