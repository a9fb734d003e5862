#include "bc_decoder_fuzz_check.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "patcher/vtf/bc6h_decoder.h"
#include "patcher/vtf/bc7_decoder.h"
#include "patcher/vtf/lowered_format.h"
#include "patcher/vtf/vtf_image_format.h"

namespace ostrevel::fuzz {
namespace {

std::string CheckHalf(std::uint16_t half, bool isSigned) {
    const unsigned magnitude = half & 0x7FFFu;
    const bool negative = (half & 0x8000u) != 0;
    if (!isSigned && (negative || magnitude > 0x7BFF)) {
        return "an unsigned BC6H texel is negative or not finite";
    }
    if (isSigned && half == 0x8000) {
        return "a signed BC6H texel is -0";
    }
    if (isSigned && magnitude > 0x7BFF && half != 0xFC00) {
        return "a signed BC6H texel is an infinity other than -infinity, or not a number";
    }
    return {};
}

std::string CheckBc6h(const Bc6hTexels& texels, bool isSigned) {
    for (const auto& texel : texels) {
        if (texel[3] != HalfOne) {
            return "a BC6H texel's alpha is not 1.0";
        }
        for (unsigned channel = 0; channel < 3; ++channel) {
            if (std::string problem = CheckHalf(texel[channel], isSigned); !problem.empty()) {
                return problem;
            }
        }
    }
    return {};
}

std::string CheckBc7(std::span<const std::byte, 16> block) {
    const Bc7Texels texels = DecodeBc7Block(block);
    const auto first = static_cast<unsigned>(block[0]);
    for (const auto& texel : texels) {
        if (first == 0 && (texel[0] | texel[1] | texel[2] | texel[3]) != 0) {
            return "a reserved BC7 block is not all zeros";
        }
        if (first != 0 && std::countr_zero(first) < 4 && texel[3] != 255) {
            return "a BC7 block without alpha is not opaque";
        }
    }
    return {};
}

std::uint32_t Load(std::span<const std::byte> bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value |= static_cast<std::uint32_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

// A pixel's channels, widened or copied, must give the source's back, and
// every channel the source lacks must be the constant the format promises.
std::string CheckPixels(std::int32_t format, std::span<const std::byte> source,
                        std::span<const std::byte> target) {
    const auto copied = [&](std::size_t in, std::size_t out, std::size_t kept,
                            std::uint64_t rest) -> std::string {
        for (std::size_t i = 0; i * in < source.size(); ++i) {
            if (!std::equal(source.begin() + static_cast<std::ptrdiff_t>(i * in),
                            source.begin() + static_cast<std::ptrdiff_t>(i * in + kept),
                            target.begin() + static_cast<std::ptrdiff_t>(i * out))) {
                return "a float pixel's channels were not kept";
            }
            for (std::size_t k = kept; k < out; ++k) {
                if (static_cast<std::uint64_t>(target[i * out + k]) !=
                    ((rest >> (8 * (k - kept))) & 0xFF)) {
                    return "a float pixel's added channels are not 0 and alpha 1.0";
                }
            }
        }
        return {};
    };
    switch (format) {
        case FormatR16F:
            return copied(2, 8, 2, std::uint64_t{HalfOne} << 32);
        case FormatRg1616F:
            return copied(4, 8, 4, std::uint64_t{HalfOne} << 16);
        case FormatRg3232F:
            return copied(8, 16, 8, std::uint64_t{0x3F800000} << 32);
        case FormatRgbx8888:
            for (std::size_t i = 0; i < source.size(); i += 4) {
                if (target[i] != source[i + 2] || target[i + 1] != source[i + 1] ||
                    target[i + 2] != source[i] || target[i + 3] != source[i + 3]) {
                    return "an RGBX8888 pixel is not its BGRX8888 pixel";
                }
            }
            return {};
        case FormatRgba1010102:
        case FormatBgra1010102:
            for (std::size_t i = 0; i < source.size() / 4; ++i) {
                const std::uint32_t word = Load(source, 4 * i, 4);
                const unsigned red = format == FormatRgba1010102 ? 0 : 20;
                const std::uint32_t channels[4] = {(word >> red) & 0x3FF, (word >> 10) & 0x3FF,
                                                   (word >> (20 - red)) & 0x3FF, word >> 30};
                for (std::size_t c = 0; c < 4; ++c) {
                    const std::uint32_t wide = Load(target, 8 * i + 2 * c, 2);
                    const unsigned bits = c == 3 ? 2 : 10;
                    // The top bits are the source's, and below them they repeat.
                    if (wide >> (16 - bits) != channels[c] ||
                        (wide & ((1u << (16 - bits)) - 1)) != wide >> bits) {
                        return "a 10-bit pixel was not widened by repeating its bits";
                    }
                }
            }
            return {};
        default:
            return {};
    }
}

std::string CheckRows(std::int32_t format, std::uint32_t width, std::uint32_t rows,
                      std::span<const std::byte> source, std::span<const std::byte> target) {
    if (format == 69) {
        for (std::size_t i = 0; i < source.size(); ++i) {
            if (target[4 * i] != source[i] || target[4 * i + 1] != std::byte{0} ||
                target[4 * i + 2] != std::byte{0} || target[4 * i + 3] != std::byte{255}) {
                return "an R8 pixel is not (R, 0, 0, 255)";
            }
        }
    } else if (format != 70 && format != 71) {
        return CheckPixels(format, source, target);
    } else if (format == 71) {
        for (std::size_t i = 0; i < std::size_t{width} * rows * 4; ++i) {
            const auto half =
                static_cast<std::uint16_t>(static_cast<unsigned>(target[2 * i]) |
                                           static_cast<unsigned>(target[2 * i + 1]) << 8);
            if (i % 4 == 3 ? half != HalfOne : !CheckHalf(half, true).empty()) {
                return "a BC6H row holds a half float a block cannot decode to";
            }
        }
    }
    return {};
}

}  // namespace

std::string CheckDecoderBytes(std::span<const std::byte> bytes) {
    for (std::size_t at = 0; at + 16 <= bytes.size(); at += 16) {
        const std::span<const std::byte, 16> block = bytes.subspan(at).first<16>();
        for (const bool isSigned : {false, true}) {
            if (std::string problem = CheckBc6h(DecodeBc6hBlock(block, isSigned), isSigned);
                !problem.empty()) {
                return problem;
            }
        }
        if (std::string problem = CheckBc7(block); !problem.empty()) {
            return problem;
        }
    }
    if (bytes.size() < 3) {
        return {};
    }
    std::vector<std::int32_t> rewritten;
    for (const FormatMeaning& meaning : ImageFormatTable()) {
        if (meaning.fate == FormatFate::Transcode) {
            rewritten.push_back(meaning.number);
        }
    }
    const auto pick = static_cast<unsigned>(bytes[0]);
    const std::int32_t format = rewritten[pick % rewritten.size()];
    const std::uint32_t rows = 1 + (pick >> 2) % 4;
    const std::uint32_t width =
        1 + (static_cast<unsigned>(bytes[1]) | static_cast<unsigned>(bytes[2]) << 8) % 67;
    const LoweredFormat lowered = *LoweredFormatOf(format);
    const auto sourceBytes = static_cast<std::size_t>(LoweredSourceBytes(lowered, width, rows));
    std::vector<std::byte> target(
        static_cast<std::size_t>(LoweredTargetBytes(lowered, width, rows)));
    std::span<const std::byte> rest = bytes.subspan(3);
    if (rest.size() > sourceBytes &&
        DecodeRows(format, width, rows, rest.first(sourceBytes + 1), target)) {
        return "DecodeRows took a source longer than it announced";
    }
    for (; rest.size() >= sourceBytes; rest = rest.subspan(sourceBytes)) {
        const std::span<const std::byte> source = rest.first(sourceBytes);
        if (!DecodeRows(format, width, rows, source, target)) {
            return "DecodeRows refused the sizes it announced";
        }
        if (std::string problem = CheckRows(format, width, rows, source, target);
            !problem.empty()) {
            return problem;
        }
    }
    return {};
}

}  // namespace ostrevel::fuzz
