#pragma once

#include "../file_system.h"

namespace ostrevel::platform {

// File too large (EFBIG) when a file of `size` bytes would pass this
// process's file-size limit (ulimit -f); no error otherwise.
std::error_code PosixSizeLimitError(std::uint64_t size);

// The new file is made without a name where the file system allows (a run
// killed while writing it leaves nothing), and otherwise under a hidden
// ".ostrevel-<16 hex digits>.tmp", never a "*.vtf" that a search running at
// the same time could pick up.
ReplacementCheck CheckPosixReplacement(const FileRef& file, OpenFile& original);
ReplacementStart CreatePosixReplacement(const FileRef& file, OpenFile& original);

// An unnamed file of our own in the folder of `beside`: O_TMPFILE where the
// file system has it, otherwise a hidden temporary name taken away as soon as
// the file is open.
OpenResult CreatePosixScratchFile(const FileRef& beside);

}  // namespace ostrevel::platform
