#include "lowered_format.h"

#include <algorithm>

#include "bc6h_decoder.h"
#include "bc7_decoder.h"
#include "vtf_image_format.h"

namespace ostrevel {
namespace {

constexpr std::size_t BlockBytes = 16;
constexpr std::uint32_t FloatOne = 0x3F800000;

std::uint32_t Load(const std::byte* at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    }
    return value;
}

std::byte* Store(std::byte* at, std::uint32_t value, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        *at++ = std::byte((value >> (8 * i)) & 0xFF);
    }
    return at;
}

// A 10-bit or 2-bit channel as 16 bits: its bits repeated from the top down,
// so 0 stays 0, the largest value becomes 65535, and the top bits give the
// original back.
std::uint32_t Widen10(std::uint32_t value) {
    return (value << 6) | (value >> 4);
}

std::uint32_t Widen2(std::uint32_t value) {
    return value * 0x5555;
}

// Every pixel of a row or rows: `In` bytes of the source become `Out` bytes
// of the target.
template <std::size_t In, std::size_t Out, typename Convert>
void EachPixel(std::span<const std::byte> source, std::span<std::byte> target, Convert convert) {
    const std::size_t pixels = source.size() / In;
    for (std::size_t i = 0; i < pixels; ++i) {
        convert(source.data() + i * In, target.data() + i * Out);
    }
}

// RGBA1010102 holds red in its lowest bits, BGRA1010102 blue; alpha is the
// top two bits of both. The target is RGBA16161616.
void WidenPacked(std::span<const std::byte> source, std::span<std::byte> target, bool redLow) {
    EachPixel<4, 8>(source, target, [redLow](const std::byte* in, std::byte* out) {
        const std::uint32_t word = Load(in, 4);
        const std::uint32_t low = word & 0x3FF;
        const std::uint32_t high = (word >> 20) & 0x3FF;
        out = Store(out, Widen10(redLow ? low : high), 2);
        out = Store(out, Widen10((word >> 10) & 0x3FF), 2);
        out = Store(out, Widen10(redLow ? high : low), 2);
        Store(out, Widen2(word >> 30), 2);
    });
}

bool DecodePixels(std::int32_t format, std::span<const std::byte> source,
                  std::span<std::byte> target) {
    switch (format) {
        case FormatR8:
            EachPixel<1, 4>(source, target, [](const std::byte* in, std::byte* out) {
                out[0] = in[0];
                out[1] = std::byte{0};
                out[2] = std::byte{0};
                out[3] = std::byte{255};
            });
            return true;
        case FormatR16F:
            EachPixel<2, 8>(source, target, [](const std::byte* in, std::byte* out) {
                std::copy_n(in, 2, out);
                Store(Store(out + 2, 0, 4), HalfOne, 2);
            });
            return true;
        case FormatRg1616F:
            EachPixel<4, 8>(source, target, [](const std::byte* in, std::byte* out) {
                std::copy_n(in, 4, out);
                Store(Store(out + 4, 0, 2), HalfOne, 2);
            });
            return true;
        case FormatRg3232F:
            EachPixel<8, 16>(source, target, [](const std::byte* in, std::byte* out) {
                std::copy_n(in, 8, out);
                Store(Store(out + 8, 0, 4), FloatOne, 4);
            });
            return true;
        case FormatRgbx8888:
            EachPixel<4, 4>(source, target, [](const std::byte* in, std::byte* out) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
                out[3] = in[3];
            });
            return true;
        case FormatRgba1010102:
            WidenPacked(source, target, true);
            return true;
        case FormatBgra1010102:
            WidenPacked(source, target, false);
            return true;
        default:
            return false;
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
                out = Store(out, half, 2);
            }
        }
    }
}

}  // namespace

std::optional<LoweredFormat> LoweredFormatOf(std::int32_t format) {
    const FormatMeaning* meaning = WritersMeaning(format);
    if (meaning == nullptr || meaning->fate != FormatFate::Transcode) {
        return std::nullopt;
    }
    return LoweredFormat{meaning->target, ReadersMeaning(meaning->target)->size.bytesPerUnit,
                         meaning->size.blocks, meaning->size.bytesPerUnit};
}

std::uint64_t LoweredSourceBytes(const LoweredFormat& lowered, std::uint32_t width,
                                 std::uint32_t rows) {
    if (lowered.blocks) {
        return (std::uint64_t{width} + 3) / 4 * lowered.sourceBytes;
    }
    return std::uint64_t{width} * rows * lowered.sourceBytes;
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
    if (!lowered->blocks) {
        return DecodePixels(format, source, target);
    }
    const std::uint32_t columns = (width + 3) / 4;
    for (std::uint32_t column = 0; column < columns; ++column) {
        const std::span<const std::byte, BlockBytes> block =
            source.subspan(std::size_t{column} * BlockBytes).first<BlockBytes>();
        if (format == FormatBc7) {
            PlaceBc7(DecodeBc7Block(block), column, width, rows, target);
        } else {
            PlaceBc6h(DecodeBc6hBlock(block, true), column, width, rows, target);
        }
    }
    return true;
}

}  // namespace ostrevel
