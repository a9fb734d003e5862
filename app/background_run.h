#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/run_record.h"
#include "patcher/run/folder_run.h"
#include "patcher/run/run_targets.h"
#include "platform/file_system.h"

namespace ostrevel::app {

// The file system the window's runs go through: the system's own in the
// program (run_file_system.cpp). Its own translation unit, outside the
// library, so that a test can hold a run at a file of its choosing.
platform::FileSystem& RunFileSystem();

// One run on a worker thread, so that the window keeps painting and
// answering. The worker touches no window: it keeps its record under a lock,
// which the window thread copies from while the run goes on, and when it is
// done it posts one message, after which the window thread collects the outcome.
class BackgroundRun : private RunObserver {
public:
    struct Outcome {
        RunRecord record;
        // The file's failure that ended the run, if one did.
        std::optional<FileFailure> failure;
        // What else ended it (memory for the search, say), if anything did.
        std::exception_ptr unexpected;
    };

    BackgroundRun() = default;
    ~BackgroundRun() override;
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // Runs the folders and files in order, a folder with everything below it,
    // a file on its own; the first failing file ends the run. A folder or file
    // that does not exist is recorded as not found. `notify` receives
    // `message` once the worker has stopped.
    void Start(std::vector<PathString> paths, HWND notify, UINT message);
    bool Running() const { return worker_.joinable(); }
    // Files checked so far; safe to read while the run goes on.
    std::int64_t Checked() const { return checked_.load(std::memory_order_relaxed); }
    // Brings `shown`, a copy of this run's record, up to what the run has done so far.
    void CatchUp(RunRecord& shown) const;
    // The run stops before its next file; the current one is finished.
    void RequestStop() { stop_.store(true); }
    // After the message: waits for the worker to end and hands over what it found.
    Outcome Finish();

private:
    void Work(const std::vector<Target>& targets, HWND notify, UINT message);
    void Record(RecordKind kind, PathView path, std::string_view reason = {},
                std::string_view entry = {});
    void OnTarget(const Target& target) override;
    void OnHexed(const RunItem& item) override;
    void OnSkipped(const RunItem& item, const std::string& reason) override;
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
    mutable std::mutex recordLock_;
    RunRecord record_;  // under recordLock_ while the worker runs
    // The worker's alone until it has been joined.
    std::optional<FileFailure> failure_;
    std::exception_ptr unexpected_;
};

}  // namespace ostrevel::app
