#pragma once

#include "patch_file.h"
#include "platform/file_system.h"

namespace ostrevel {

// How a swap ended, as the outcome of the file it was for: the same words for
// a loose texture and for an archive's file. Where the way back could not
// give the original its name again, the failure says where it is kept.
PatchOutcome CommitOutcome(platform::CommitResult committed, const PathString& path);

}  // namespace ostrevel
