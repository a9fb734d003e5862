#pragma once

#include "platform/path_string.h"

namespace ostrevel::app {

// A folder as the program keeps and shows it: without a trailing backslash,
// unless it follows a drive colon ("C:\" stays). The folder browser is
// preselected with it; the folders a run is given are recorded with it.
PathString WithoutTrailingBackslash(PathView folder);

}  // namespace ostrevel::app
