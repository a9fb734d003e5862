#pragma once

#include "platform/path_string.h"

namespace ostrevel {

// The folder with its trailing separators removed, except the one that a root
// ("/", "C:\") needs.
PathString TrimTrailingSeparators(PathView folder);

// The path with each separator the system takes written as its own: on
// Windows "C:/mod/materials" is "C:\mod\materials", as the paths the search
// builds below it are.
PathString WithPreferredSeparators(PathView path);

// folder + exactly one separator + name.
PathString JoinPath(PathView folder, PathView name);
// The same into `path`, whose memory it reuses: the search builds a path for
// every file it finds.
void JoinPathInto(PathString& path, PathView folder, PathView name);

}  // namespace ostrevel
