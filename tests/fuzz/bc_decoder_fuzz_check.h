#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace ostrevel::fuzz {

// Runs bytes through the decoders of the formats rewritten in one 7.4 reads:
// every 16 bytes as a BC7 block and as a signed and an unsigned BC6H block,
// and the whole input, after a 3-byte prefix that picks the format (any the
// table of formats rewrites), a width of 1 to 67 pixels and 1 to 4 rows,
// through DecodeRows row after row. Returns the first broken promise, or an
// empty string: a BC6H texel is a finite half float (unsigned: not negative;
// signed: never -0, -infinity the only infinity) with alpha 1.0; a BC7 block
// of modes 0 to 3 or of the reserved mode has the alpha they define; R8 rows
// are (R, 0, 0, 255); the float formats keep their channels and add 0 and
// 1.0; RGBX8888 swaps red and blue; a 10-bit channel's top bits are its own
// and repeat below; and DecodeRows takes exactly the sizes it announces.
std::string CheckDecoderBytes(std::span<const std::byte> bytes);

}  // namespace ostrevel::fuzz
