#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "file_failure.h"
#include "patch_file.h"
#include "platform/path_string.h"

namespace ostrevel {

// What every run shares: its options, its totals, what a front end hears,
// and the one way an outcome is counted and told. Below the folder runs and
// the archive runs alike.

struct Target;

struct RunOptions {
    PatchMode mode = PatchMode::Write;
    // Textures in formats that 7.4 readers cannot read are rewritten in a
    // 7.4 format; otherwise they are skipped.
    bool lowerNewerFormats = true;
    // Folder runs also take VPK archives ("*.vpk") and maps ("*.bsp") and
    // lower the textures inside them; otherwise archives are left alone and
    // not counted.
    bool archives = false;
    // Threads a run may use for work that divides (a folder's files, the
    // checksums of an archive's chunks); 1 keeps everything on the caller's.
    unsigned workerCount = 1;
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
    // What folder runs passed over: hidden or system folders with everything
    // below them, and VPK archives and maps when archives were not asked for.
    std::int64_t hiddenFoldersSkipped = 0;
    std::int64_t archivesNotSearched = 0;
};

// What an outcome is about: a file on disk, or a texture inside an archive
// (the archive's path and the texture's name in it). Valid for the call it is
// handed to.
struct RunItem {
    PathView path;
    std::string_view entry;  // UTF-8, "materials/a.vtf"; empty for a file on disk
    // A texture lowered: its header's flags as they were and as they are (or,
    // in a dry run, would be), where lowering changed them.
    const FlagTranslation* translatedFlags = nullptr;

    bool InArchive() const { return !entry.empty(); }
    // "PATH", or "ARCHIVE:entry" for a texture inside an archive.
    PathString Display() const { return DisplayName(path, entry); }
};

// What a front end hears during a run, and how it steers it: the observer
// decides whether a failure ends the run (the window) or not (the command
// line), by what StopRequested answers from then on.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Each folder or file given to the run, as the run reaches it.
    virtual void OnTarget(const Target& /*target*/) {}
    // Around the textures of one archive, which are reported in between with
    // the archive as their path and their name inside it as their entry; on
    // the thread that reports.
    virtual void OnArchiveBegin(const PathString& /*archive*/) {}
    virtual void OnArchiveEnd() {}
    // While an archive's textures are looked at: how many of its `textures`
    // are done; on the thread that reports.
    virtual void OnArchiveProgress(std::int64_t /*checked*/, std::int64_t /*textures*/) {}
    // How many folders the search has listed so far, after each: on the
    // thread that searches, which need not be the one that reports, so it
    // must be cheap and safe to call from any thread.
    virtual void OnFoldersSearched(std::int64_t /*folders*/) {}
    // Called on the thread that runs, in search order.
    virtual void OnHexed(const RunItem& /*item*/) {}
    virtual void OnSkipped(const RunItem& /*item*/, const std::string& /*reason*/) {}
    // A file or an archive the user named that was left as it is, though
    // nothing was wrong: why ("already 7.4", "not a VTF file"). Not counted.
    virtual void OnLeftAlone(const RunItem& /*item*/, const std::string& /*reason*/) {}
    // A file a run killed at the instant of a swap left under a temporary
    // name (see leftovers.h): where it is and what it holds ("a VTF 7.4
    // texture"). Left as it is, not counted.
    virtual void OnLeftover(const PathString& /*path*/, const std::string& /*holds*/) {}
    // A file or a texture inside an archive that could not be handled, or a
    // folder that could not be read (FailureKind::Folder); it is as it was.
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

// Counts one unreadable folder and tells the observer.
void ReportFolder(const PathString& folder, std::error_code error, RunObserver& observer,
                  RunSummary& totals);

// Counts one file's outcome and tells the observer, the same way for every
// run. A file not started (after a stop) is not counted.
void ReportFile(const RunItem& item, const PatchOutcome& outcome, RunObserver& observer,
                RunSummary& totals);

}  // namespace ostrevel
