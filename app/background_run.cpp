#include "background_run.h"

#include "platform/file_system.h"

namespace ostrevel::app {

BackgroundRun::~BackgroundRun() {
    if (worker_.joinable()) {
        RequestStop();
        worker_.join();
    }
}

void BackgroundRun::Start(PathString folder, HWND notify, UINT message) {
    outcome_ = Outcome{};
    checked_.store(0);
    stop_.store(false);
    worker_ = std::thread(&BackgroundRun::Work, this, std::move(folder), notify, message);
}

BackgroundRun::Outcome BackgroundRun::Finish() {
    if (worker_.joinable()) {
        worker_.join();
    }
    return std::move(outcome_);
}

void BackgroundRun::Work(PathString folder, HWND notify, UINT message) {
    try {
        const RunOptions options{PatchMode::Write, OnFileError::Stop};
        RunFolder(platform::NativeFileSystem(), folder, options, *this, outcome_.summary);
    } catch (...) {
        outcome_.error = std::current_exception();
    }
    ::PostMessageW(notify, message, 0, 0);
}

void BackgroundRun::OnSkipped(const PathString& path, const std::string& reason) {
    outcome_.skipped.Add(path, reason);
}

// Listed with the skipped files: the tooltip is the window's one list of what
// the run left undone.
void BackgroundRun::OnFolderFailed(const EFolderError& error) {
    outcome_.skipped.Add(error.Path(), "folder could not be read");
}

void BackgroundRun::OnChecked(const RunSummary& soFar) {
    checked_.store(soFar.checked, std::memory_order_relaxed);
}

}  // namespace ostrevel::app
