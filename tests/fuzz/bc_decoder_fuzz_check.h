#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace ostrevel::fuzz {

// Runs bytes through the decoders of the formats only 7.6 defines: every
// 16 bytes as a BC7 block and as a signed and an unsigned BC6H block, and the
// whole input, after a 3-byte prefix that picks the format (R8, BC7 or BC6H),
// a width of 1 to 67 pixels and 1 to 4 rows, through DecodeRows row after
// row. Returns the first broken promise, or an empty string: a BC6H texel is
// a finite half float (unsigned: not negative; signed: never -0, -infinity
// the only infinity) with alpha 1.0; a BC7 block of modes 0 to 3 or of the
// reserved mode has the alpha they define; R8 rows are (R, 0, 0, 255); and
// DecodeRows takes exactly the sizes it announces.
std::string CheckDecoderBytes(std::span<const std::byte> bytes);

}  // namespace ostrevel::fuzz
