#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrevel {

// The 16 texels of a 4x4 block, row by row (texel (x, y) at y * 4 + x), each
// as the bits of four IEEE half floats R, G, B, A; alpha is always 1.0.
using Bc6hTexels = std::array<std::array<std::uint16_t, 4>, 16>;

inline constexpr std::uint16_t HalfOne = 0x3C00;

// Decodes one 16-byte BC6H block, of the signed variant (whose colours may be
// negative) or the unsigned one. Every block decodes: one of the four
// reserved modes gives (0, 0, 0, 1.0) in every texel, as the format's
// documentation requires of hardware (alpha is 1.0 whatever the mode).
Bc6hTexels DecodeBc6hBlock(std::span<const std::byte, 16> block, bool isSigned);

}  // namespace ostrevel
