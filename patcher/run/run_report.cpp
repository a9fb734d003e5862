/*
 * Turns each outcome into a count and a call to the observer. Totals are raised before the call,
 * so the summary passed to OnChecked already includes the current file.
 */
#include "run_report.h"

namespace ostrevel {

void ReportFolder(const PathString& folder, std::error_code error, RunObserver& observer,
                  RunSummary& totals) {
    ++totals.unreadableFolders;
    observer.OnFailed({FailureKind::Folder, folder, error});
}

void ReportFile(const RunItem& item, const PatchOutcome& outcome, RunObserver& observer,
                RunSummary& totals) {
    switch (outcome.result) {
        case PatchResult::NotStarted:
        case PatchResult::Deferred:
            // Returning instead of breaking also leaves the file out of `checked` and skips
            // OnChecked.
            return;
        case PatchResult::Failed:
            ++totals.failed;
            observer.OnFailed(outcome.failure);
            break;
        case PatchResult::Hexed: {
            ++totals.HexedCount;
            RunItem lowered = item;
            // Points into `outcome`, so it is good only while that lives; the copy leaves the
            // caller's item unchanged.
            lowered.translatedFlags = outcome.translatedFlags ? &*outcome.translatedFlags : nullptr;
            observer.OnHexed(lowered);
            break;
        }
        case PatchResult::Skipped:
            ++totals.skipped;
            observer.OnSkipped(item, outcome.skipReason);
            break;
        case PatchResult::Unchanged:
            break;
    }
    ++totals.checked;
    observer.OnChecked(totals);
}

}  // namespace ostrevel
