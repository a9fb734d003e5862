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

// While a run goes on: "Working - N files checked", then shorter; the link
// names the problems the run has met so far.
std::vector<StatusForm> WorkingForms(const RunRecord& record, std::int64_t checked);
PathString WorkingText(std::int64_t checked);

}  // namespace ostrevel::app
