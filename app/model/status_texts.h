#pragma once

#include <cstdint>
#include <vector>

#include "run_record.h"

namespace ostrevel::app {

// A status as the phrases a line may break between: "Finished -",
// "4 files hexed,", "2 skipped". Joined with spaces they read as one line.
using StatusPhrases = std::vector<PathString>;

PathString JoinPhrases(const StatusPhrases& phrases);

// The status in full: "Finished - N files hexed[, M skipped][, K folders
// unreadable][, J not found]", the same words as the command line; after Stop
// "Stopped - ..." and after a failing file "Stopped by an error - ...".
PathString FullStatusText(const RunRecord& record);

// The status in ever shorter forms for a narrow window, the full text first
// and a single word last; each says how the run ended.
std::vector<StatusPhrases> StatusForms(const RunRecord& record);
std::vector<PathString> StatusTexts(const RunRecord& record);

// While a run goes on: "Working - N files checked", then shorter.
std::vector<StatusPhrases> WorkingForms(std::int64_t checked);

// The link to the results, longest first: when the run met problems it says
// how many ("2 skipped - Details", "3 problems - Details", then "2 skipped"),
// and last just "Details".
std::vector<PathString> DetailsLinkTexts(const RunRecord& record);

}  // namespace ostrevel::app
