#include "background_run.h"

#include "patcher/run/run_targets.h"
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
    std::vector<Target> targets = LookUpTargets(RunFileSystem(), paths);
    for (const Target& target : targets) {
        record_.fileTargets.push_back(IsFileTarget(target));
    }
    failure_.reset();
    unexpected_ = nullptr;
    checked_.store(0);
    stop_.store(false);
    failed_.store(false);
    worker_ = std::thread(
        [this, targets = std::move(targets), notify, message] { Work(targets, notify, message); });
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
    RunSummary totals;
    RunEnd end = RunEnd::Finished;
    try {
        RunTargets(RunFileSystem(), targets, RunOptions{PatchMode::Write, true}, *this, totals);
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
    }
    ::PostMessageW(notify, message, 0, 0);
}

void BackgroundRun::OnTarget(const Target& target) {
    if (target.kind == TargetKind::NotFound) {
        Record(RecordKind::NotFound, target.path, platform::DescribeError(target.error));
    }
}

void BackgroundRun::OnHexed(const RunItem& item) {
    Record(RecordKind::Hexed, item.path, {}, item.entry);
}

void BackgroundRun::OnSkipped(const RunItem& item, const std::string& reason) {
    Record(RecordKind::Skipped, item.path, reason, item.entry);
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
