#pragma once

#include "../file_system.h"

namespace ostrevel::platform {

// "~ostrevel-<16 hex digits>.tmp": never a "*.vtf" that a search running at
// the same time could pick up, and short enough to fit beside any name.
bool IsWin32TemporaryName(PathView name);

ReplacementCheck CheckWin32Replacement(const FileRef& file, OpenFile& original);
ReplacementStart CreateWin32Replacement(const FileRef& file, OpenFile& original);

// A temporary file of ours that nobody has open (each run holds its own with
// no sharing while it exists) and that is older than any run could still be
// writing is left over from a killed run: deleted.
void RemoveStaleWin32Temporary(const PathString& path);

}  // namespace ostrevel::platform
