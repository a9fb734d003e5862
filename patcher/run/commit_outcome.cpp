/*
 * Turns the status of a finished swap into a PatchOutcome, moving the obstacle or the kept
 * original's path out of the result it was given by value.
 */
#include "commit_outcome.h"

namespace ostrevel {

PatchOutcome CommitOutcome(platform::CommitResult committed, const PathString& path) {
    switch (committed.status) {
        case platform::CommitStatus::Committed:
            return {PatchResult::Hexed, {}, {}};
        case platform::CommitStatus::Obstacle:
            return {PatchResult::Skipped, std::move(committed.obstacle), {}};
        case platform::CommitStatus::ChangedByOthers:
            return {
                PatchResult::Failed,
                {},
                {FailureKind::Changed, path, committed.error, std::move(committed.keptOriginal)}};
        // Leaves the switch for the return below, which reports a status outside the listed cases
        // as a write failure too.
        case platform::CommitStatus::Failed:
            break;
    }
    return {PatchResult::Failed,
            {},
            {FailureKind::Write, path, committed.error, std::move(committed.keptOriginal)}};
}

}  // namespace ostrevel
