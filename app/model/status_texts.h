#pragma once

#include <cstdint>
#include <vector>

#include "run_record.h"

namespace ostrevel::app {

// A status as the phrases a line may break between: "Finished -",
// "4 files hexed,", "2 skipped". Joined with spaces they read as one line.
using StatusPhrases = std::vector<PathString>;

PathString JoinPhrases(const StatusPhrases& phrases);

// A form of the status and the texts the link beside it may take, longest
// first and "Details" last. The link names what this form does not count
// ("1 failed - Details", "3 problems - Details"); where it counts every
// problem, or there is none, it says "Details" alone.
struct StatusForm {
    StatusPhrases phrases;
    std::vector<PathString> links;
};

// The status in full: the sentence the command line prints too
// (patcher/run/status_text), "Finished - N files hexed[, M skipped][, K
// folders unreadable][, J not found]"; after Stop "Stopped - ..." and after a
// failing file "Stopped by an error - ...".
PathString FullStatusText(const RunRecord& record);

// The status in ever shorter forms for a narrow window, the full text first
// and a single word last; each says how the run ended.
std::vector<StatusForm> StatusForms(const RunRecord& record);
std::vector<PathString> StatusTexts(const RunRecord& record);

// How far a run that goes on has got.
struct RunProgress {
    std::int64_t checked = 0;          // files checked, textures inside archives included
    std::int64_t foldersSearched = 0;  // folders the search has listed
    // The archive whose textures are being looked at (its path), and how many
    // of its textures are done; empty when none is.
    PathString archive;
    std::int64_t archiveChecked = 0;
    std::int64_t archiveTextures = 0;  // 0 while not yet known
    // Stop was pressed or the window closed: the run ends after the work in hand.
    bool stopping = false;
    friend bool operator==(const RunProgress&, const RunProgress&) = default;
};

// While a run goes on: "Working - N files checked, M folders searched" (the
// folders once there are any), or inside an archive "Working - in NAME:
// C of T textures, N files checked" (the files checked in all only when they
// are more than the archive's), then shorter, down to "Working"; after Stop
// "Stopping" instead of "Working". The link names the problems the run has
// met so far.
std::vector<StatusForm> WorkingForms(const RunRecord& record, const RunProgress& progress);
PathString WorkingText(const RunProgress& progress);

}  // namespace ostrevel::app
