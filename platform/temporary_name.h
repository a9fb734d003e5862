#pragma once

#include <cstdint>

#include "path_string.h"

namespace ostrevel::platform {

// The name of a new file while it is written beside the one it replaces:
// ".ostrevel-<16 hex digits>.tmp" on POSIX (hidden), "~ostrevel-<16 hex
// digits>.tmp" on Windows. Never a name a search for "*.vtf" or archives
// matches. A run killed at the instant of a swap can leave one behind, under
// this name alone; a later run knows it by it.
PathString TemporaryName(std::uint64_t value);

// Whether `name` (a file's name, no folder) is such a name, made on either
// system: a tree may be shared between them.
bool IsTemporaryName(PathView name);

}  // namespace ostrevel::platform
