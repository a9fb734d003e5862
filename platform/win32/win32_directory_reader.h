#pragma once

#include "../file_system.h"

namespace ostrevel::platform {

// Lists the folder at `extendedPath` (already in the \\?\ form), or says why it
// cannot be opened or read.
DirectoryOpening OpenWin32Directory(const PathString& extendedPath);

}  // namespace ostrevel::platform
