#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace ostrevel::fuzz {

// Runs the whole file through the header reader, the decision and, for a
// convertible environment map, the conversion in memory, the way PatchFile
// does, and, for compressed image data, the decompression in memory. Returns
// the first broken promise, or an empty string: a converted file must be 7.4,
// exactly one face per frame per mip larger, with every seventh face zero; a
// decompressed one must keep every other resource byte for byte; neither may
// need anything more on a second run.
std::string CheckVtfBytes(std::span<const std::byte> file);

}  // namespace ostrevel::fuzz
