#pragma once

#include <vector>

#include "path_string.h"

namespace ostrevel::platform {

// The arguments after the program's name on a Windows command line, as both
// programs read them: blanks separate them, double quotes group and are
// removed, and a backslash is only a backslash. A path cannot hold a quote,
// so "Z:\mod\materials\" (as %~dp0 or a drive root gives) is the folder it
// names; the C runtime's rules would read its \" as a quote and join the
// rest. Empty arguments are dropped.
std::vector<PathString> SplitCommandLine(PathView commandLine);

}  // namespace ostrevel::platform
