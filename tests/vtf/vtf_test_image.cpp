#include "vtf_test_image.h"

namespace ostrevel::test {

std::uint64_t TestImageBytes(std::int32_t format, std::uint32_t width, std::uint32_t height,
                             std::uint32_t depth) {
    const std::uint64_t pixels = std::uint64_t{width} * height * depth;
    const std::uint64_t blocks = std::uint64_t{(width + 3) / 4} * ((height + 3) / 4) * depth;
    switch (format) {
        case Rgba8888:
            return pixels * 4;
        case Bgr888:
            return pixels * 3;
        case Rgba16161616F:
            return pixels * 8;
        case Rgba32323232F:
            return pixels * 16;
        case Dxt1:
            return blocks * 8;
        case Dxt3:
        case Dxt5:
        case Bc7:
        case Bc6h:
            return blocks * 16;
        case NoFormat:
            return 0;
        default:
            return pixels;
    }
}

}  // namespace ostrevel::test
