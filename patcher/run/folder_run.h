#pragma once

#include "folder_search.h"
#include "patch_file.h"
#include "run_report.h"

namespace ostrevel {

// The search a run makes: files matching "*.vtf" and archives; it ends when the observer
// asks the run to stop, wherever the walk is.
SearchOptions SearchOptionsFor(RunObserver& observer);

// How a run patches each file, asking the observer before each write.
PatchOptions PatchOptionsFor(const RunOptions& options, RunObserver& observer);

// Searches the folder and patches every file found, in search order, adding to
// the totals, until the observer asks to stop.
void RunFolder(platform::FileSystem& fileSystem, PathView folder, const RunOptions& options,
               RunObserver& observer, RunSummary& totals);

}  // namespace ostrevel
