#pragma once

#include "platform/path_string.h"

namespace ostrevel::app {

// The folder to preselect in the folder browser: the last confirmed folder with
// a trailing backslash removed, unless it follows a drive colon ("C:\" stays).
PathString FolderToPreselect(PathView folder);

}  // namespace ostrevel::app
