#pragma once

#include "platform/path_string.h"

namespace ostrevel {

// The folder with its trailing separators removed, except the one that a root
// ("/", "C:\") needs.
PathString TrimTrailingSeparators(PathView folder);

// folder + exactly one separator + name.
PathString JoinPath(PathView folder, PathView name);
// The same into `path`, whose memory it reuses: the search builds a path for
// every file it finds.
void JoinPathInto(PathString& path, PathView folder, PathView name);

}  // namespace ostrevel
