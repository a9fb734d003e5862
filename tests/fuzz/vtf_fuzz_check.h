#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace ostrevel::fuzz {

// Runs the whole file through the header reader, the decision and, for a
// convertible environment map, the conversion in memory, the way PatchFile
// does. Returns the first broken promise, or an empty string: a converted
// file must be 7.4, exactly one face per frame per mip larger, with every
// seventh face zero, and must need nothing more on a second run.
std::string CheckVtfBytes(std::span<const std::byte> file);

}  // namespace ostrevel::fuzz
