#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "model/run_record.h"
#include "patcher/run/folder_run.h"

namespace ostrevel::app {

// One run on a worker thread, so that the window keeps painting and
// answering. The worker touches no window: when it is done it posts one
// message, and the window thread then collects the outcome.
class BackgroundRun : private RunObserver {
public:
    struct Outcome {
        RunRecord record;
        // The error report's message when a failure ended the run, else empty.
        std::wstring errorMessage;
    };

    BackgroundRun() = default;
    ~BackgroundRun() override;
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // Runs the folders and files in order, a folder with everything below it,
    // a file on its own; the first failing file ends the run. `notify`
    // receives `message` once the worker has stopped.
    void Start(std::vector<PathString> targets, HWND notify, UINT message);
    bool Running() const { return worker_.joinable(); }
    // Files checked so far; safe to read while the run goes on.
    std::int64_t Checked() const { return checked_.load(std::memory_order_relaxed); }
    // The run stops before its next file; the current one is finished.
    void RequestStop() { stop_.store(true); }
    bool StopRequested() const { return stop_.load(); }
    // After the message: waits for the worker to end and hands over what it found.
    Outcome Finish();

    // Called on the worker after each file, before it asks whether to stop;
    // lets a test hold the run at a known file.
    std::function<void()> afterEachFile;

private:
    void Work(const std::vector<PathString>& targets, HWND notify, UINT message);
    void RunTarget(const PathString& target, RunSummary& totals);
    void OnHexed(const PathString& path) override;
    void OnSkipped(const PathString& path, const std::string& reason) override;
    // A failing file ends the run there; an unreadable folder does not, as
    // the files elsewhere are still to be done.
    void OnFailed(const FileFailure& failure) override;
    void OnChecked(const RunSummary& soFar) override;
    bool StopRequested() override {
        return stop_.load(std::memory_order_relaxed) || failed_.load(std::memory_order_relaxed);
    }

    std::thread worker_;
    std::atomic<std::int64_t> checked_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    Outcome outcome_;  // the worker's alone until it has been joined
};

}  // namespace ostrevel::app
