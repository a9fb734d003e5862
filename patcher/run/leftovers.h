#pragma once

#include <string>

#include "platform/file_system.h"
#include "run_report.h"

namespace ostrevel {

// Files a run killed at the instant of a swap can leave beside the file it
// swapped: under a temporary name (platform::IsTemporaryName), holding that
// file as it was or as it was being made. Nothing deletes a file by its name
// alone, so a later run that meets one tells the user what it is and what it
// holds, and leaves it.

// Whether a file the search found is one of those.
bool IsLeftover(const platform::FileRef& file);

// Tells the observer of it, with what it holds (its first bytes read, nothing
// written).
void ReportLeftover(platform::FileSystem& fileSystem, const platform::FileRef& file,
                    RunObserver& observer);

// The same for those in the folder of a file named on its own.
void ReportLeftoversBeside(platform::FileSystem& fileSystem, const PathString& file,
                           RunObserver& observer);

}  // namespace ostrevel
