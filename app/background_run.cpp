#include "background_run.h"

#include "patcher/run/vtf_name.h"
#include "platform/failure_reason.h"

namespace ostrevel::app {
namespace {

// What GetFileAttributes says of a path that leads nowhere.
bool MeansNotFound(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_NOT_READY:
        case ERROR_DIRECTORY:
            return true;
        default:
            return false;
    }
}

bool IsVtfName(const PathString& path) {
    const std::size_t slash = path.find_last_of(OSTREVEL_PATH("\\/"));
    return MatchesVtfMask(slash == PathString::npos ? PathView(path)
                                                    : PathView(path).substr(slash + 1));
}

}  // namespace

BackgroundRun::~BackgroundRun() {
    if (worker_.joinable()) {
        RequestStop();
        worker_.join();
    }
}

void BackgroundRun::Start(std::vector<PathString> targets, HWND notify, UINT message) {
    record_ = RunRecord{};
    record_.targets = targets;
    // As the run will take each: a folder is searched, anything else is a
    // file, and what is not there is named by what its name says it is.
    for (const PathString& target : targets) {
        const platform::PathKind kind = RunFileSystem().KindOfPath(target);
        record_.fileTargets.push_back(kind == platform::PathKind::NotFolder ||
                                      (kind == platform::PathKind::Missing && IsVtfName(target)));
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

void BackgroundRun::Record(RecordKind kind, PathView path, std::string_view reason) {
    const std::lock_guard lock(recordLock_);
    record_.Add(kind, path, reason);
}

void BackgroundRun::Work(const std::vector<PathString>& targets, HWND notify, UINT message) {
    RunSummary totals;
    RunEnd end = RunEnd::Finished;
    try {
        for (const PathString& target : targets) {
            if (StopRequested()) {
                break;
            }
            RunTarget(target, totals);
        }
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

// A folder is searched; a file given by name is the only file of its part of
// the run, as long as it is a .vtf file. A path that leads nowhere is not
// found; one the system will not even look at is unreadable, as a folder, or
// as a file when its name says it is one, which the open then reports.
void BackgroundRun::RunTarget(const PathString& target, RunSummary& totals) {
    platform::FileSystem& fileSystem = RunFileSystem();
    const RunOptions options{PatchMode::Write, true};
    switch (fileSystem.KindOfPath(target)) {
        case platform::PathKind::Folder:
            RunFolder(fileSystem, target, options, *this, totals);
            return;
        case platform::PathKind::Missing:
            if (::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
                const DWORD error = ::GetLastError();
                if (MeansNotFound(error)) {
                    Record(RecordKind::NotFound, target,
                           platform::DescribeError(platform::SystemError(static_cast<int>(error))));
                    return;
                }
                if (!IsVtfName(target)) {
                    ++totals.unreadableFolders;
                    OnFailed({FailureKind::Folder, target,
                              platform::SystemError(static_cast<int>(error))});
                    return;
                }
            }
            break;
        case platform::PathKind::NotFolder:
            break;
    }
    if (!IsVtfName(target)) {
        ++totals.skipped;
        OnSkipped(target, "not a .vtf file");
        return;
    }
    ReportFile(
        target,
        HexFile(fileSystem, platform::FileRef::AtPath(target), PatchOptionsFor(options, *this)),
        *this, totals);
}

void BackgroundRun::OnHexed(const PathString& path) {
    Record(RecordKind::Hexed, path);
}

void BackgroundRun::OnSkipped(const PathString& path, const std::string& reason) {
    Record(RecordKind::Skipped, path, reason);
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
    Record(RecordKind::Failed, failure.path, reason);
    failure_ = failure;
    failed_.store(true);
}

void BackgroundRun::OnChecked(const RunSummary& soFar) {
    checked_.store(soFar.checked, std::memory_order_relaxed);
}

}  // namespace ostrevel::app
