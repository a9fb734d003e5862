#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace ostrevel::fuzz {

// Runs the whole file through the header reader, the decision and, for a file
// that needs rewriting, the conversion in memory, the way HexFile does.
// Returns the first broken promise, or an empty string: a converted file must
// be 7.4 and of the planned size with the flags reported, keep every other
// resource byte for byte in search order, keep every face stored as it was
// with every seventh face zero, and need nothing more on a second run; a
// relabel's edits must lie in the header, end with the version byte, leave a
// file the next run finishes when that byte is not written, and lower the
// flags and order the table as reported.
std::string CheckVtfBytes(std::span<const std::byte> file);

}  // namespace ostrevel::fuzz
