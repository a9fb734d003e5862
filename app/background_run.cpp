#include "background_run.h"

#include "patcher/run/vtf_name.h"
#include "platform/file_system.h"

namespace ostrevel::app {

BackgroundRun::~BackgroundRun() {
    if (worker_.joinable()) {
        RequestStop();
        worker_.join();
    }
}

void BackgroundRun::Start(std::vector<PathString> targets, HWND notify, UINT message) {
    outcome_ = Outcome{};
    outcome_.record.targets = targets;
    checked_.store(0);
    stop_.store(false);
    failed_.store(false);
    worker_ = std::thread(
        [this, targets = std::move(targets), notify, message] { Work(targets, notify, message); });
}

BackgroundRun::Outcome BackgroundRun::Finish() {
    if (worker_.joinable()) {
        worker_.join();
    }
    return std::move(outcome_);
}

void BackgroundRun::Work(const std::vector<PathString>& targets, HWND notify, UINT message) {
    RunRecord& record = outcome_.record;
    RunSummary totals;
    try {
        for (const PathString& target : targets) {
            if (StopRequested()) {
                break;
            }
            RunTarget(target, totals);
        }
        if (failed_.load()) {
            record.end = RunEnd::Failed;
        } else if (StopRequested()) {
            record.end = RunEnd::Stopped;
        }
    } catch (const std::exception& error) {
        record.end = RunEnd::Failed;
        record.Add(RecordKind::Failed, {}, error.what());
        outcome_.errorMessage = FromUtf8(error.what());
    }
    ::PostMessageW(notify, message, 0, 0);
}

// A folder is searched; a file given by name is the only file of its part of
// the run, as long as it is a .vtf file.
void BackgroundRun::RunTarget(const PathString& target, RunSummary& totals) {
    platform::FileSystem& fileSystem = platform::NativeFileSystem();
    const RunOptions options{PatchMode::Write, false};
    switch (fileSystem.KindOfPath(target)) {
        case platform::PathKind::Directory:
            RunFolder(fileSystem, target, options, *this, totals);
            return;
        case platform::PathKind::Missing:
            ++totals.skipped;
            OnSkipped(target, "not found");
            return;
        case platform::PathKind::NotDirectory:
            break;
    }
    const std::size_t slash = target.find_last_of(OSTREVEL_PATH("\\/"));
    if (!MatchesVtfMask(slash == PathString::npos ? PathView(target)
                                                  : PathView(target).substr(slash + 1))) {
        ++totals.skipped;
        OnSkipped(target, "not a .vtf file");
        return;
    }
    ReportFile(
        target,
        PatchFile(fileSystem, platform::FileRef::AtPath(target), PatchOptionsFor(options, *this)),
        *this, totals);
}

void BackgroundRun::OnHexed(const PathString& path) {
    outcome_.record.Add(RecordKind::Hexed, path);
}

void BackgroundRun::OnSkipped(const PathString& path, const std::string& reason) {
    outcome_.record.Add(RecordKind::Skipped, path, reason);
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
        outcome_.record.Add(RecordKind::UnreadableFolder, failure.path, reason);
        return;
    }
    outcome_.record.Add(RecordKind::Failed, failure.path, reason);
    // The error report's text keeps its fixed wording.
    outcome_.errorMessage = failure.NativeMessage();
    failed_.store(true);
}

void BackgroundRun::OnChecked(const RunSummary& soFar) {
    checked_.store(soFar.checked, std::memory_order_relaxed);
    if (afterEachFile) {
        afterEachFile();
    }
}

}  // namespace ostrevel::app
