#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ostrevel {

// The 7.4 format that a format of the 7.5 and 7.6 writers is rewritten in
// without loss, as ImageFormatTable() says (a meaning whose fate is
// Transcode): R8 (69) and BC7 (70) to RGBA8888, BC6H (71), RG1616F (30) and
// R16F (38) to RGBA16161616F, RG3232F (31) to RGBA32323232F, RGBX8888 (32) to
// BGRX8888, RGBA1010102 (36) and BGRA1010102 (37) to RGBA16161616. The 7.4
// formats hold their channels in the order of their names, each little-endian.
struct LoweredFormat {
    std::int32_t format = 0;          // the 7.4 format written
    std::uint32_t bytesPerPixel = 0;  // of the 7.4 format
    bool blocks = false;              // the source is 4x4 blocks, not pixels
    std::uint32_t sourceBytes = 0;    // of a source pixel, or of a source block
};

// Empty for every format that is not rewritten in another.
std::optional<LoweredFormat> LoweredFormatOf(std::int32_t format);

// The source bytes that DecodeRows reads for `rows` pixel rows of an image
// `width` pixels wide: one row of blocks (the same whether it covers 1 or 4
// rows), or `rows` rows of pixels.
std::uint64_t LoweredSourceBytes(const LoweredFormat& lowered, std::uint32_t width,
                                 std::uint32_t rows);

// The bytes that DecodeRows writes: `rows` rows of `width` pixels of the 7.4
// format, tightly packed.
std::uint64_t LoweredTargetBytes(const LoweredFormat& lowered, std::uint32_t width,
                                 std::uint32_t rows);

// Decodes `rows` pixel rows of an image `width` pixels wide into `target`,
// row-major. For BC7 and BC6H `source` is one row of blocks and `rows` (1 to
// 4) is how many of its pixel rows lie inside the image: the last row of
// blocks of an image whose height is not a multiple of 4 covers fewer, and
// the pixels of the last block column beyond `width` are left out the same
// way. For the formats of pixels `rows` may be any number. Allocates
// nothing, so it can run per row of blocks while streaming. Returns false,
// writing nothing, when the format has no lowered format, `rows` is out of
// range or a span's size is not exactly the one given above.
[[nodiscard]] bool DecodeRows(std::int32_t format, std::uint32_t width, std::uint32_t rows,
                              std::span<const std::byte> source, std::span<std::byte> target);

}  // namespace ostrevel
