#include "background_run.h"

#include "patcher/run/run_targets.h"
#include "patcher/run/status_text.h"
#include "platform/failure_reason.h"

namespace ostrevel::app {

BackgroundRun::~BackgroundRun() {
    if (worker_.joinable()) {
        RequestStop();
        worker_.join();
    }
}

void BackgroundRun::Start(std::vector<PathString> paths, HWND notify, UINT message) {
    record_ = RunRecord{};
    record_.targets = paths;
    archive_.clear();
    std::vector<Target> targets = LookUpTargets(RunFileSystem(), paths);
    for (const Target& target : targets) {
        record_.fileTargets.push_back(IsFileTarget(target));
    }
    totals_ = RunSummary{};
    folder_.reset();
    passedOverBefore_ = RunSummary{};
    failure_.reset();
    unexpected_ = nullptr;
    checked_.store(0);
    targetsBegun_.store(0);
    foldersBefore_.store(0);
    foldersNow_.store(0);
    archiveChecked_.store(0);
    archiveTextures_.store(0);
    stop_.store(false);
    failed_.store(false);
    worker_ = std::thread(
        [this, targets = std::move(targets), notify, message] { Work(targets, notify, message); });
}

RunProgress BackgroundRun::Progress() const {
    RunProgress progress;
    progress.checked = checked_.load(std::memory_order_relaxed);
    progress.foldersSearched = foldersBefore_.load(std::memory_order_relaxed) +
                               foldersNow_.load(std::memory_order_relaxed);
    {
        const std::lock_guard lock(recordLock_);
        progress.archive = archive_;
    }
    if (!progress.archive.empty()) {
        progress.archiveChecked = archiveChecked_.load(std::memory_order_relaxed);
        progress.archiveTextures = archiveTextures_.load(std::memory_order_relaxed);
    }
    progress.stopping = stop_.load(std::memory_order_relaxed);
    return progress;
}

void BackgroundRun::CatchUp(RunRecord& shown) const {
    const std::lock_guard lock(recordLock_);
    shown.CatchUp(record_);
}

BackgroundRun::Outcome BackgroundRun::Finish() {
    if (worker_.joinable()) {
        worker_.join();
    }
    return {std::move(record_), std::move(failure_), std::move(unexpected_)};
}

void BackgroundRun::Record(RecordKind kind, PathView path, std::string_view reason,
                           std::string_view entry) {
    const std::lock_guard lock(recordLock_);
    record_.Add(kind, path, reason, entry);
}

void BackgroundRun::Work(const std::vector<Target>& targets, HWND notify, UINT message) {
    RunEnd end = RunEnd::Finished;
    try {
        RunTargets(RunFileSystem(), targets, RunOptions{PatchMode::Write, true}, *this, totals_);
        RecordPassedOver();
        if (failed_.load()) {
            end = RunEnd::Failed;
        } else if (StopRequested()) {
            end = RunEnd::Stopped;
        }
    } catch (const std::exception& error) {
        end = RunEnd::Failed;
        Record(RecordKind::Failed, {}, error.what());
        unexpected_ = std::current_exception();
    }
    {
        const std::lock_guard lock(recordLock_);
        record_.end = end;
        archive_.clear();
    }
    ::PostMessageW(notify, message, 0, 0);
}

// The counts grow as each folder given is run: what grew while one was run
// belongs to it. The window's folder runs never take archives, so every
// archive found in them is one the user may want to drop.
void BackgroundRun::RecordPassedOver() {
    if (!folder_) {
        return;
    }
    const std::int64_t archives =
        totals_.archivesNotSearched - passedOverBefore_.archivesNotSearched;
    const std::int64_t hidden =
        totals_.hiddenFoldersSkipped - passedOverBefore_.hiddenFoldersSkipped;
    if (archives > 0) {
        Record(RecordKind::PassedOver, *folder_,
               ArchivesNotSearched(archives) + (archives == 1 ? " (drop it" : " (drop them") +
                   " to lower the textures inside)");
    }
    if (hidden > 0) {
        Record(RecordKind::PassedOver, *folder_, HiddenFoldersSkipped(hidden));
    }
    folder_.reset();
}

void BackgroundRun::OnTarget(const Target& target) {
    RecordPassedOver();
    targetsBegun_.fetch_add(1, std::memory_order_relaxed);
    foldersBefore_.fetch_add(foldersNow_.exchange(0, std::memory_order_relaxed),
                             std::memory_order_relaxed);
    if (target.kind == TargetKind::Folder) {
        folder_ = target.path;
        passedOverBefore_ = totals_;
    }
    if (target.kind == TargetKind::NotFound) {
        Record(RecordKind::NotFound, target.path, platform::DescribeError(target.error));
    }
}

void BackgroundRun::OnArchiveBegin(const PathString& archive) {
    archiveChecked_.store(0, std::memory_order_relaxed);
    archiveTextures_.store(0, std::memory_order_relaxed);
    const std::lock_guard lock(recordLock_);
    archive_ = archive;
}

void BackgroundRun::OnArchiveEnd() {
    const std::lock_guard lock(recordLock_);
    archive_.clear();
}

void BackgroundRun::OnArchiveProgress(std::int64_t checked, std::int64_t textures) {
    archiveTextures_.store(textures, std::memory_order_relaxed);
    archiveChecked_.store(checked, std::memory_order_relaxed);
}

void BackgroundRun::OnFoldersSearched(std::int64_t folders) {
    foldersNow_.store(folders, std::memory_order_relaxed);
}

void BackgroundRun::OnHexed(const RunItem& item) {
    Record(RecordKind::Hexed, item.path, {}, item.entry);
}

void BackgroundRun::OnSkipped(const RunItem& item, const std::string& reason) {
    Record(RecordKind::Skipped, item.path, reason, item.entry);
}

void BackgroundRun::OnLeftAlone(const RunItem& item, const std::string& reason) {
    Record(RecordKind::Unchanged, item.path, reason, item.entry);
}

// Shown with what the search did not enter: nothing was done to it.
void BackgroundRun::OnLeftover(const PathString& path, const std::string& holds) {
    Record(RecordKind::PassedOver, path, LeftoverNote(holds));
}

void BackgroundRun::OnFailed(const FileFailure& failure) {
    // The reason column: what failed, and the system's reason for it.
    std::string reason(failure.Prefix());
    while (!reason.empty() && reason.back() == ' ') {
        reason.pop_back();
    }
    if (const std::string why = failure.ReasonText(); !why.empty()) {
        reason += ": " + why;
    }
    if (failure.kind == FailureKind::Folder) {
        Record(RecordKind::UnreadableFolder, failure.path, reason);
        return;
    }
    Record(RecordKind::Failed, failure.path, reason, failure.entry);
    failure_ = failure;
    failed_.store(true);
}

void BackgroundRun::OnChecked(const RunSummary& soFar) {
    checked_.store(soFar.checked, std::memory_order_relaxed);
}

}  // namespace ostrevel::app
