#pragma once

#include "platform/path_string.h"

namespace ostrevel::app {

// A folder as the program keeps and shows it: without a trailing backslash,
// unless it follows a drive colon ("C:\" stays). The folder browser is
// preselected with it; the folders a run is given are recorded with it.
PathString WithoutTrailingBackslash(PathView folder);

// The drive whose root `path` is, as the question before such a run names it
// ("C:\"); empty for any other path. Drive letters only: a mapped network
// drive is one, a folder on it is not.
PathString DriveRootOf(PathView path);

// "Lower every VTF texture on the whole drive C:\?"
PathString WholeDriveQuestion(PathView driveRoot);

}  // namespace ostrevel::app
