#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace ostrevel::fuzz {

// Runs the whole file through the header reader, the decision and, for a file
// that needs rewriting, the conversion in memory, the way HexFile does.
// Returns the first broken promise, or an empty string: a converted file must
// be 7.4 and of the planned size, keep every other resource byte for byte,
// keep every face stored as it was with every seventh face zero, and need
// nothing more on a second run.
std::string CheckVtfBytes(std::span<const std::byte> file);

}  // namespace ostrevel::fuzz
