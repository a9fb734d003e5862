#pragma once

#include "folder_run.h"

namespace ostrevel {

// RunFolder with the files opened and patched on several threads while the
// search goes on. The observer hears exactly the calls of a single-threaded
// run, in the same order, on the calling thread: output built from it is the
// same byte for byte. A stop (the observer's StopRequested) is heard on every
// thread: no file is opened for a change after it, the files being written
// are finished. Files are patched ahead of the report, so a run that must end
// exactly at a failing file uses RunFolder. Where no thread can be started
// the run goes on without them.
//
// Memory stays flat: at most a few batches of paths are in flight.
void RunFolderInParallel(platform::FileSystem& fileSystem, PathView folder,
                         const RunOptions& options, RunObserver& observer, RunSummary& totals,
                         unsigned workerCount);

}  // namespace ostrevel
