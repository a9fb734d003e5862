#pragma once

#include "../file_system.h"

namespace ostrevel::platform {

// ".ostrevel-<16 hex digits>.tmp": hidden, and never a "*.vtf" that a search
// running at the same time could pick up.
bool IsPosixTemporaryName(PathView name);

ReplacementCheck CheckPosixReplacement(const FileRef& file, OpenFile& original);
ReplacementStart CreatePosixReplacement(const FileRef& file, OpenFile& original);

// A temporary file of ours that nobody holds (each run locks its own while it
// exists) and that is older than any run could still be writing is left over
// from a killed run: removed.
void RemoveStalePosixTemporary(int folderFd, const char* name);

}  // namespace ostrevel::platform
