#pragma once

#include <cstddef>
#include <vector>

#include "platform/path_string.h"

namespace ostrevel::app {

// The status line's tooltip: the status in full, then the folders and files
// of the run a line each (already fitted to the tooltip's width), as many as
// fit within `maxChars` characters and `maxLines` lines in all; the rest are
// counted on a last line, "and N more". Lines end in CR LF and are never cut.
PathString StatusHint(PathView status, const std::vector<PathString>& targets, std::size_t maxChars,
                      std::size_t maxLines);

}  // namespace ostrevel::app
