/*
 * Takes one archive through holding its file, listing its textures, judging, checking, writing and
 * reporting, with the steps that depend on the format left to virtual methods. The vector of
 * changes carries the state: an entry whose result is Hexed is still planned, and the steps after
 * judging run only while such an entry is left. A step that has to give up turns the planned
 * entries to NotStarted and tells the reason once for the archive. HoldContainer has to succeed
 * first, since the later steps use container_ without testing it.
 */
#include "archive_engine.h"

#include <algorithm>

#include "commit_outcome.h"

namespace ostrevel {

// The path, options, observer and totals are kept as references, so the caller's objects must
// outlive the run.
ArchiveRun::ArchiveRun(platform::FileSystem& fileSystem, const PathString& path,
                       const RunOptions& options, RunObserver& observer, RunSummary& totals,
                       bool named)
    : fileSystem_(fileSystem),
      path_(path),
      options_(options),
      observer_(observer),
      totals_(totals),
      named_(named) {}

void ArchiveRun::Run() {
    if (!HoldContainer() || !ReadDirectory()) {
        return;
    }
    std::vector<EntryChange> changes;
    Judge(changes);
    if (AnyPlanned(changes)) {
        if (const std::string obstacle = container_->ChangeObstacle(HeldFile::Change::Replaced);
            !obstacle.empty()) {
            // The rule of loose files, said once for the archive.
            Unplan(changes, {PatchResult::NotStarted, {}, {}});
            SkipWhole("it " + obstacle);
        }
    }
    if (AnyPlanned(changes)) {
        Check(changes);
    }
    // Judge hears a stop only between textures, so one that arrives during the check is caught
    // here, before Write begins.
    if (AnyPlanned(changes) && StopRequested()) {
        Unplan(changes, {PatchResult::NotStarted, {}, {}});
    }
    if (AnyPlanned(changes)) {
        Write(changes);
    }
    // Entries are told only now, when their outcomes can no longer change. A return before the
    // judging tells of the archive alone.
    for (const EntryChange& change : changes) {
        ReportFile({path_, NameOf(change.entry)}, change.outcome, observer_, totals_);
    }
}

bool ArchiveRun::HoldContainer() {
    HeldFile::Opening opened = HeldFile::Open(fileSystem_, path_, Writing());
    if (opened.notRegular) {
        LeaveWhole("not a regular file");
        return false;
    }
    if (!opened.file) {
        FailWhole(std::move(opened.failure));
        return false;
    }
    container_ = std::move(opened.file);
    return true;
}

// Each texture in turn; a stop leaves the rest unjudged and nothing written.
void ArchiveRun::Judge(std::vector<EntryChange>& changes) {
    const std::vector<std::size_t>& textures = Textures();
    const auto count = static_cast<std::int64_t>(textures.size());
    changes.reserve(textures.size());
    for (const std::size_t entry : textures) {
        // Entries not yet judged have no element in changes, so the final loop tells nothing of
        // them: a stop after 4 of 10 textures gives 4 reports.
        if (StopRequested()) {
            Unplan(changes, {PatchResult::NotStarted, {}, {}});
            return;
        }
        observer_.OnArchiveProgress(static_cast<std::int64_t>(changes.size()), count);
        changes.push_back(Judge(entry));
    }
    observer_.OnArchiveProgress(count, count);
}

void ArchiveRun::ReportWhole(const PatchOutcome& outcome) {
    ReportOf(path_, outcome);
}

void ArchiveRun::ReportOf(const PathString& file, const PatchOutcome& outcome) {
    ReportFile({file, {}}, outcome, observer_, totals_);
}

void ArchiveRun::FailWhole(FileFailure failure) {
    ReportWhole({PatchResult::Failed, {}, std::move(failure)});
}

void ArchiveRun::SkipWhole(std::string reason) {
    ReportWhole({PatchResult::Skipped, std::move(reason), {}});
}

void ArchiveRun::LeaveWhole(const std::string& reason) {
    if (named_) {
        observer_.OnLeftAlone({path_, {}}, reason);
    }
}

void ArchiveRun::Unplan(std::vector<EntryChange>& changes, const PatchOutcome& outcome) {
    for (EntryChange& change : changes) {
        // Outcomes already settled as Skipped, Failed or Unchanged keep their own reason, which
        // also makes a second call harmless.
        if (change.Planned()) {
            change.outcome = outcome;
        }
    }
}

bool ArchiveRun::AnyPlanned(const std::vector<EntryChange>& changes) {
    return std::any_of(changes.begin(), changes.end(),
                       [](const EntryChange& change) { return change.Planned(); });
}

ArchiveWrites ArchiveRun::MakeWrites() {
    // The callback holds this run's pointer, and ArchiveWrites may call it from its destructor, so
    // the returned object must not outlive the run.
    return ArchiveWrites([this](const FileFailure& failure) { FailWhole(failure); });
}

void ArchiveRun::WriteFailed(std::vector<EntryChange>& changes, FileFailure failure) {
    Unplan(changes, {PatchResult::NotStarted, {}, {}});
    FailWhole(std::move(failure));
}

bool ArchiveRun::StillAsLeft(ArchiveWrites& writes, std::vector<EntryChange>& changes) {
    for (HeldFile* file : writes.Files()) {
        // The first changed file ends the check, so one failure is told even when several files
        // changed.
        if (const std::error_code changed = file->CheckAsLeft()) {
            WriteFailed(changes, {FailureKind::Changed, file->Path(), changed});
            return false;
        }
    }
    return true;
}

std::unique_ptr<platform::ReplacementFile> ArchiveRun::StartReplacement(
    std::vector<EntryChange>& changes) {
    // Null comes back here whether or not the check passed. A caller tells the two apart with
    // AnyPlanned: the changes are still planned only when nothing stood in the way.
    if (!Writing()) {
        // What the real run would meet, nothing written.
        platform::ReplacementCheck check =
            fileSystem_.CheckReplacement(container_->Ref(), container_->File());
        if (!check.obstacle.empty()) {
            Unplan(changes, {PatchResult::NotStarted, {}, {}});
            SkipWhole(std::move(check.obstacle));
        } else if (check.error) {
            WriteFailed(changes, {FailureKind::Write, path_, check.error});
        }
        return nullptr;
    }
    platform::ReplacementStart started =
        fileSystem_.CreateReplacement(container_->Ref(), container_->File());
    // An obstacle is tested before the missing file because it makes the archive skipped, while an
    // error makes it failed.
    if (!started.obstacle.empty()) {
        Unplan(changes, {PatchResult::NotStarted, {}, {}});
        SkipWhole(std::move(started.obstacle));
    } else if (!started.file) {
        WriteFailed(changes, {FailureKind::Write, path_, started.error});
    }
    return std::move(started.file);
}

bool ArchiveRun::Commit(platform::ReplacementFile& replacement, std::vector<EntryChange>& changes) {
    // The commit takes over the open file that Release hands out, so whatever still has to be read
    // from the container must be read before this call.
    PatchOutcome committed = CommitOutcome(replacement.Commit(container_->Release()), path_);
    if (committed.result == PatchResult::Hexed) {
        return true;
    }
    Unplan(changes, {PatchResult::NotStarted, {}, {}});
    ReportWhole(committed);
    return false;
}

}  // namespace ostrevel
