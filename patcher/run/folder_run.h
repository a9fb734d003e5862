#pragma once

#include <cstdint>
#include <string>

#include "file_errors.h"
#include "file_outcome.h"
#include "folder_search.h"
#include "patch_file.h"

namespace ostrevel {

enum class OnFileError {
    Stop,      // the window: the first failing file ends the run (the error propagates)
    Continue,  // the command line: report it and go on
};

struct RunOptions {
    PatchMode mode = PatchMode::Write;
    OnFileError onError = OnFileError::Stop;
};

struct RunSummary {
    std::int64_t checked = 0;  // files found by the search and looked at
    std::int64_t HexedCount = 0;
    std::int64_t skipped = 0;
    std::int64_t failed = 0;
    std::int64_t unreadableFolders = 0;
};

// What a front end hears during a run. Called on the thread that runs.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void OnHexed(const PathString& /*path*/) {}
    virtual void OnSkipped(const PathString& /*path*/, const std::string& /*reason*/) {}
    virtual void OnFailed(const FileError& /*error*/) {}
    // A folder that could not be read; the run goes on without it, whatever
    // OnFileError says, as the files elsewhere are still to be done.
    virtual void OnFolderFailed(const EFolderError& /*error*/) {}
    // After every file; cheap checks only, it is called a million times on big trees.
    virtual void OnChecked(const RunSummary& /*soFar*/) {}
    // Asked before each file; a stop leaves no file half-written.
    virtual bool StopRequested() { return false; }
};

// The search a run makes: leftovers of killed runs are cleared only by a run
// that writes.
SearchOptions SearchOptionsFor(const RunOptions& options);

// Counts one unreadable folder and tells the observer.
void ReportUnreadableFolder(const PathString& path, RunObserver& observer, RunSummary& totals);

// Counts one file's outcome and tells the observer, the same way for every run.
void ReportFile(const PathString& path, const FileOutcome& outcome, RunObserver& observer,
                RunSummary& totals);

// Searches the folder and patches every file found, in search order, adding to
// the totals. With OnFileError::Stop a file error propagates to the caller and
// the files after it are not looked at.
void RunFolder(platform::FileSystem& fileSystem, PathView folder, const RunOptions& options,
               RunObserver& observer, RunSummary& totals);

}  // namespace ostrevel
