#pragma once

#include <windows.h>

#include "../path_string.h"
#include "unique_handle.h"

namespace ostrevel::platform {

// Opens `name` inside the open folder `folder`, as openat does on POSIX: the
// folder is the one already open, whatever its path leads to by now, and the
// length of the whole path sets no limit. `options` are NtCreateFile's create
// options. An invalid handle on failure, with the Win32 error in `error`.
UniqueFileHandle OpenRelative(HANDLE folder, PathView name, ACCESS_MASK access, ULONG share,
                              ULONG options, DWORD& error);

}  // namespace ostrevel::platform
