#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ostrevel {

// The 7.4 format that an image format only 7.6 defines is lowered to without
// loss: R8 (69) and BC7 (70) to RGBA8888 (0: bytes R, G, B, A; R8 gives
// R, 0, 0, 255), BC6H (71, the signed variant) to RGBA16161616F (24: four
// little-endian half floats R, G, B, A; alpha 1.0).
struct LoweredFormat {
    std::int32_t format = 0;          // the 7.4 format written
    std::uint32_t bytesPerPixel = 0;  // of the 7.4 format
    bool blocks = false;              // the source is 4x4 blocks of 16 bytes, not a byte a pixel
};

// Empty for every format but R8, BC7 and BC6H.
std::optional<LoweredFormat> LoweredFormatOf(std::int32_t format);

// The source bytes that DecodeRows reads for `rows` pixel rows of an image
// `width` pixels wide: one row of blocks (the same whether it covers 1 or 4
// rows), or for R8 `rows` rows of one byte a pixel.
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
// way. For R8 `rows` may be any number. Allocates nothing, so it can run per
// row of blocks while streaming. Returns false, writing nothing, when the
// format has no lowered format, `rows` is out of range or a span's size is
// not exactly the one given above.
[[nodiscard]] bool DecodeRows(std::int32_t format, std::uint32_t width, std::uint32_t rows,
                              std::span<const std::byte> source, std::span<std::byte> target);

}  // namespace ostrevel
