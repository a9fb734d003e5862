#pragma once

#include "../file_system.h"

namespace ostrevel::platform {

// Lists the folder at `extendedPath` (already in the \\?\ form): null when it
// cannot be opened or read.
std::unique_ptr<DirectoryReader> OpenWin32Directory(const PathString& extendedPath);

}  // namespace ostrevel::platform
