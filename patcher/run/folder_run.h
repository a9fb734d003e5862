#pragma once

#include <cstdint>
#include <string>

#include "file_failure.h"
#include "folder_search.h"
#include "patch_file.h"

namespace ostrevel {

struct Target;

struct RunOptions {
    PatchMode mode = PatchMode::Write;
    // Textures in formats that 7.4 readers cannot read are rewritten in a
    // 7.4 format; otherwise they are skipped.
    bool lowerNewerFormats = true;
    // Folder runs also take VPK archives ("*.vpk") and lower the textures
    // inside them; otherwise archives are left alone and not counted.
    bool archives = false;
};

struct RunSummary {
    std::int64_t checked = 0;  // files found by the search and looked at
    std::int64_t HexedCount = 0;
    std::int64_t skipped = 0;
    std::int64_t failed = 0;
    std::int64_t unreadableFolders = 0;
    // Bytes of textures that a conversion replaced inside archives, which
    // stay there unused.
    std::uint64_t unusedArchiveBytes = 0;
};

// What a front end hears during a run, and how it steers it: the observer
// decides whether a failure ends the run (the window) or not (the command
// line), by what StopRequested answers from then on.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Each folder or file given to the run, as the run reaches it.
    virtual void OnTarget(const Target& /*target*/) {}
    // Around the textures of one archive, which are reported in between as
    // "ARCHIVE:inner/path.vtf"; on the thread that reports.
    virtual void OnArchiveBegin(const PathString& /*archive*/) {}
    virtual void OnArchiveEnd() {}
    // Called on the thread that runs, in search order.
    virtual void OnHexed(const PathString& /*path*/) {}
    virtual void OnSkipped(const PathString& /*path*/, const std::string& /*reason*/) {}
    // A file that could not be handled, or a folder that could not be read
    // (FailureKind::Folder); the file is as it was.
    virtual void OnFailed(const FileFailure& /*failure*/) {}
    // After every file; cheap checks only, it is called a million times on big trees.
    virtual void OnChecked(const RunSummary& /*soFar*/) {}
    // Whether the run is to start no more work: no file is opened for a
    // change and nothing is written after it says true; what is being written
    // is finished, and the search opens no further folder. Called before each
    // file, each folder and each write, on any of the run's threads: it must
    // be cheap and safe to call from any thread.
    virtual bool StopRequested() { return false; }
};

// The search a run makes: files matching "*.vtf"; it ends when the observer
// asks the run to stop, wherever the walk is.
SearchOptions SearchOptionsFor(const RunOptions& options, RunObserver& observer);

// How a run patches each file, asking the observer before each write.
PatchOptions PatchOptionsFor(const RunOptions& options, RunObserver& observer);

// Whether a file the search found is an archive whose textures the run lowers.
bool IsArchive(const RunOptions& options, PathView path);

// Lowers the textures inside a VPK ("*.vpk") or a map ("*.bsp"), by its name.
void RunArchive(platform::FileSystem& fileSystem, const PathString& archive,
                const RunOptions& options, RunObserver& observer, RunSummary& totals);

// Counts one unreadable folder and tells the observer.
void ReportFolder(const SearchItem& folder, RunObserver& observer, RunSummary& totals);

// Counts one file's outcome and tells the observer, the same way for every
// run. A file not started (after a stop) is not counted.
void ReportFile(const PathString& path, const PatchOutcome& outcome, RunObserver& observer,
                RunSummary& totals);

// Searches the folder and patches every file found, in search order, adding to
// the totals, until the observer asks to stop.
void RunFolder(platform::FileSystem& fileSystem, PathView folder, const RunOptions& options,
               RunObserver& observer, RunSummary& totals);

}  // namespace ostrevel
