#include "vtf_image_format.h"

#include <array>

namespace ostrevel {
namespace {

// Numbers 0 to 29: from RGBA8888 to RGBA32323232F. P8 (7) has a palette that
// no VTF stores, so its data has no meaning.
constexpr std::array<std::uint8_t, 30> BytesPerPixel = {4, 4, 3, 3, 2, 1, 2, 0, 1,  3,  //
                                                        3, 4, 4, 0, 0, 0, 4, 2, 2,  2,  //
                                                        0, 2, 2, 4, 8, 8, 4, 4, 12, 16};

constexpr std::int32_t Dxt1 = 13;
constexpr std::int32_t Dxt3 = 14;
constexpr std::int32_t Dxt5 = 15;
constexpr std::int32_t Dxt1OneBitAlpha = 20;
constexpr std::int32_t LastDefinedIn74 = 29;

}  // namespace

bool DefinedIn74(std::int32_t format) {
    return format >= 0 && format <= LastDefinedIn74;
}

std::optional<ImageFormatSize> KnownImageFormatSize(std::int32_t format) {
    switch (format) {
        case Dxt1:
        case Dxt1OneBitAlpha:
            return ImageFormatSize{8, true};
        case Dxt3:
        case Dxt5:
        case FormatBc7:
        case FormatBc6h:
            return ImageFormatSize{16, true};
        case FormatR8:
            return ImageFormatSize{1, false};
        default:
            break;
    }
    if (!DefinedIn74(format) || BytesPerPixel[static_cast<std::size_t>(format)] == 0) {
        return std::nullopt;
    }
    return ImageFormatSize{BytesPerPixel[static_cast<std::size_t>(format)], false};
}

std::uint64_t ImageBytes(ImageFormatSize size, std::uint32_t width, std::uint32_t height,
                         std::uint32_t depth) {
    if (size.blocks) {
        const std::uint64_t across = (std::uint64_t{width} + 3) / 4;
        const std::uint64_t down = (std::uint64_t{height} + 3) / 4;
        return across * down * depth * size.bytesPerUnit;
    }
    return std::uint64_t{width} * height * depth * size.bytesPerUnit;
}

}  // namespace ostrevel
