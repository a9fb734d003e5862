#pragma once

#include "folder_run.h"

namespace ostrevel {

// RunFolder with the files opened and patched on several threads while the
// search goes on. The observer hears exactly the calls of a single-threaded
// run, in the same order, on the calling thread: output built from it is the
// same byte for byte. Only for runs that go on past failing files; a run that
// stops at the first failure is handed to RunFolder, whose order of patching
// decides which files are changed.
//
// Memory stays flat: at most a few batches of paths are in flight.
void RunFolderInParallel(platform::FileSystem& fileSystem, PathView folder,
                         const RunOptions& options, RunObserver& observer, RunSummary& totals,
                         unsigned workerCount);

}  // namespace ostrevel
