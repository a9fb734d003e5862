#pragma once

#include "../file_system.h"

namespace ostrevel::platform {

// The calls that move files during a swap, behind one seam, so that tests can
// make them fail where Windows can: ReplaceFileW (which may move the original
// to the backup name and then fail), and MoveFileExW without replacing
// anything. Both leave their error in GetLastError.
class SwapCalls {
public:
    virtual bool Replace(const PathString& replaced, const PathString& replacement,
                         const PathString* backup) = 0;
    virtual bool Move(const PathString& from, const PathString& to) = 0;

protected:
    ~SwapCalls() = default;
};

SwapCalls& NativeSwap();

ReplacementCheck CheckWin32Replacement(const FileRef& file, OpenFile& original);
// The new file is "~ostrevel-<16 hex digits>.tmp" beside the original, never
// a "*.vtf" that a search running at the same time could pick up, and it is
// marked for deletion until the swap: a run killed meanwhile leaves nothing.
// During the swap the original waits under "NAME.ostrevel-original", and
// stays there when it cannot take its name back.
ReplacementStart CreateWin32Replacement(const FileRef& file, OpenFile& original,
                                        SwapCalls& calls = NativeSwap());

// A file of our own beside `beside`, under a temporary name like the new file
// of a replacement, opened with no sharing and deleted when its handle is
// closed, however the process ends.
OpenResult CreateWin32ScratchFile(const FileRef& beside);

}  // namespace ostrevel::platform
