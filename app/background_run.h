#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>

#include "model/skipped_files.h"
#include "patcher/run/folder_run.h"

namespace ostrevel::app {

// One folder run on a worker thread, so that the window keeps painting and
// answering. The worker touches no window: when it is done it posts one
// message, and the window thread then collects the outcome.
class BackgroundRun : private RunObserver {
public:
    struct Outcome {
        RunSummary summary;
        SkippedFiles skipped;
        std::exception_ptr error;  // the failure that stopped the run, if any
    };

    BackgroundRun() = default;
    ~BackgroundRun() override;
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // Runs the folder with the first failing file ending the run; `notify`
    // receives `message` once the worker has stopped.
    void Start(PathString folder, HWND notify, UINT message);
    bool Running() const { return worker_.joinable(); }
    // Files checked so far; safe to read while the run goes on.
    std::int64_t Checked() const { return checked_.load(std::memory_order_relaxed); }
    // The run stops before its next file; the current one is finished.
    void RequestStop() { stop_.store(true); }
    // After the message: waits for the worker to end and hands over what it found.
    Outcome Finish();

private:
    void Work(PathString folder, HWND notify, UINT message);
    void OnSkipped(const PathString& path, const std::string& reason) override;
    void OnFolderFailed(const EFolderError& error) override;
    void OnChecked(const RunSummary& soFar) override;
    bool StopRequested() override { return stop_.load(std::memory_order_relaxed); }

    std::thread worker_;
    std::atomic<std::int64_t> checked_{0};
    std::atomic<bool> stop_{false};
    Outcome outcome_;  // the worker's alone until it has been joined
};

}  // namespace ostrevel::app
