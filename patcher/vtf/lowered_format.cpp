#include "lowered_format.h"

#include <algorithm>

#include "bc6h_decoder.h"
#include "bc7_decoder.h"

namespace ostrevel {
namespace {

constexpr std::int32_t R8 = 69;
constexpr std::int32_t Bc7 = 70;
constexpr std::int32_t Bc6h = 71;
constexpr std::int32_t Rgba8888 = 0;
constexpr std::int32_t Rgba16161616F = 24;

constexpr std::size_t BlockBytes = 16;

void DecodeR8(std::uint32_t width, std::uint32_t rows, std::span<const std::byte> source,
              std::span<std::byte> target) {
    const std::size_t pixels = std::size_t{width} * rows;
    for (std::size_t i = 0; i < pixels; ++i) {
        std::byte* pixel = target.data() + 4 * i;
        pixel[0] = source[i];
        pixel[1] = std::byte{0};
        pixel[2] = std::byte{0};
        pixel[3] = std::byte{255};
    }
}

// Writes the texels of block column `column` that lie inside the image.
void PlaceBc7(const Bc7Texels& texels, std::uint32_t column, std::uint32_t width,
              std::uint32_t rows, std::span<std::byte> target) {
    const std::uint32_t x0 = column * 4;
    const std::uint32_t across = std::min<std::uint32_t>(4, width - x0);
    for (std::uint32_t y = 0; y < rows; ++y) {
        std::byte* out = target.data() + (std::size_t{y} * width + x0) * 4;
        for (std::uint32_t x = 0; x < across; ++x) {
            const auto& texel = texels[y * 4 + x];
            for (std::size_t channel = 0; channel < 4; ++channel) {
                *out++ = std::byte{texel[channel]};
            }
        }
    }
}

void PlaceBc6h(const Bc6hTexels& texels, std::uint32_t column, std::uint32_t width,
               std::uint32_t rows, std::span<std::byte> target) {
    const std::uint32_t x0 = column * 4;
    const std::uint32_t across = std::min<std::uint32_t>(4, width - x0);
    for (std::uint32_t y = 0; y < rows; ++y) {
        std::byte* out = target.data() + (std::size_t{y} * width + x0) * 8;
        for (std::uint32_t x = 0; x < across; ++x) {
            for (const std::uint16_t half : texels[y * 4 + x]) {
                *out++ = std::byte(half & 0xFF);
                *out++ = std::byte(half >> 8);
            }
        }
    }
}

}  // namespace

std::optional<LoweredFormat> LoweredFormatOf(std::int32_t format) {
    switch (format) {
        case R8:
            return LoweredFormat{Rgba8888, 4, false};
        case Bc7:
            return LoweredFormat{Rgba8888, 4, true};
        case Bc6h:
            return LoweredFormat{Rgba16161616F, 8, true};
        default:
            return std::nullopt;
    }
}

std::uint64_t LoweredSourceBytes(const LoweredFormat& lowered, std::uint32_t width,
                                 std::uint32_t rows) {
    if (lowered.blocks) {
        return (std::uint64_t{width} + 3) / 4 * BlockBytes;
    }
    return std::uint64_t{width} * rows;
}

std::uint64_t LoweredTargetBytes(const LoweredFormat& lowered, std::uint32_t width,
                                 std::uint32_t rows) {
    return std::uint64_t{width} * rows * lowered.bytesPerPixel;
}

bool DecodeRows(std::int32_t format, std::uint32_t width, std::uint32_t rows,
                std::span<const std::byte> source, std::span<std::byte> target) {
    const std::optional<LoweredFormat> lowered = LoweredFormatOf(format);
    if (!lowered || rows == 0 || (lowered->blocks && rows > 4) ||
        source.size() != LoweredSourceBytes(*lowered, width, rows) ||
        target.size() != LoweredTargetBytes(*lowered, width, rows)) {
        return false;
    }
    if (format == R8) {
        DecodeR8(width, rows, source, target);
        return true;
    }
    const std::uint32_t columns = (width + 3) / 4;
    for (std::uint32_t column = 0; column < columns; ++column) {
        const std::span<const std::byte, BlockBytes> block =
            source.subspan(std::size_t{column} * BlockBytes).first<BlockBytes>();
        if (format == Bc7) {
            PlaceBc7(DecodeBc7Block(block), column, width, rows, target);
        } else {
            PlaceBc6h(DecodeBc6hBlock(block, true), column, width, rows, target);
        }
    }
    return true;
}

}  // namespace ostrevel
