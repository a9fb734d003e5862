#pragma once

#include <windows.h>

#include <cstdint>

#include "../file_system.h"
#include "unique_handle.h"

namespace ostrevel::platform {

// A folder held open, whose files and subfolders are opened by name in it
// (relative to its handle), whatever its path leads to by then.
class Win32Folder final : public OpenFolder {
public:
    explicit Win32Folder(UniqueFileHandle handle)
        : OpenFolder(reinterpret_cast<std::intptr_t>(handle.Get())), handle_(std::move(handle)) {}

private:
    UniqueFileHandle handle_;
};

inline HANDLE HandleOf(const OpenFolder& folder) {
    return reinterpret_cast<HANDLE>(folder.NativeHandle());
}

// Lists the folder at `extendedPath` (already in the \\?\ form), or says why it
// cannot be opened or read.
FolderOpening ListWin32Folder(const PathString& extendedPath);

// Lists the subfolder `name` of the open folder `parent`; `extendedPath` is
// its whole path, for a file system that lists only by path.
FolderOpening ListWin32Subfolder(const OpenFolder& parent, PathView name,
                                 const PathString& extendedPath);

}  // namespace ostrevel::platform
