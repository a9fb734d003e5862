#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrevel {

// The 16 texels of a 4x4 block, row by row (texel (x, y) at y * 4 + x), each
// as R, G, B, A bytes.
using Bc7Texels = std::array<std::array<std::uint8_t, 4>, 16>;

// Decodes one 16-byte BC7 block. Every block decodes: one whose first byte is
// 0 (the reserved mode) gives (0, 0, 0, 0) in every texel, as hardware does.
Bc7Texels DecodeBc7Block(std::span<const std::byte, 16> block);

}  // namespace ostrevel
