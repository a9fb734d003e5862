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
#include "model/status_texts.h"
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
//
// It is the run's observer: the engine calls it on the worker's threads. A
// window test may stand in for the engine through it, as the engine would call it.
class BackgroundRun : public RunObserver {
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
    // How far the run has got; safe to ask while the run goes on.
    RunProgress Progress() const;
    // The folders and files given that the run has begun, the one in hand included.
    std::int64_t TargetsBegun() const { return targetsBegun_.load(std::memory_order_relaxed); }
    // Brings `shown`, a copy of this run's record, up to what the run has done so far.
    void CatchUp(RunRecord& shown) const;
    // The run stops before its next file; the current one is finished.
    void RequestStop() { stop_.store(true); }
    bool StopWasRequested() const { return stop_.load(); }
    // After the message: waits for the worker to end and hands over what it found.
    Outcome Finish();

    // RunObserver: what the engine tells, on the worker's threads.
    void OnTarget(const Target& target) override;
    void OnArchiveBegin(const PathString& archive) override;
    void OnArchiveEnd() override;
    void OnArchiveProgress(std::int64_t checked, std::int64_t textures) override;
    void OnFoldersSearched(std::int64_t folders) override;
    void OnHexed(const RunItem& item) override;
    void OnSkipped(const RunItem& item, const std::string& reason) override;
    void OnLeftAlone(const RunItem& item, const std::string& reason) override;
    void OnLeftover(const PathString& path, const std::string& holds) override;
    // A failing file ends the run there; an unreadable folder does not, as
    // the files elsewhere are still to be done.
    void OnFailed(const FileFailure& failure) override;
    void OnChecked(const RunSummary& soFar) override;
    bool StopRequested() override {
        return stop_.load(std::memory_order_relaxed) || failed_.load(std::memory_order_relaxed);
    }

private:
    void Work(const std::vector<Target>& targets, HWND notify, UINT message);
    void Record(RecordKind kind, PathView path, std::string_view reason = {},
                std::string_view entry = {});
    // What the folder just run passed over, as entries of its own.
    void RecordPassedOver();

    std::thread worker_;
    std::atomic<std::int64_t> checked_{0};
    std::atomic<std::int64_t> targetsBegun_{0};
    // Folders listed by the searches of the folders given before the one in
    // hand, and by the one in hand.
    std::atomic<std::int64_t> foldersBefore_{0};
    std::atomic<std::int64_t> foldersNow_{0};
    std::atomic<std::int64_t> archiveChecked_{0};
    std::atomic<std::int64_t> archiveTextures_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    mutable std::mutex recordLock_;
    RunRecord record_;    // under recordLock_ while the worker runs
    PathString archive_;  // under recordLock_: the archive in hand, if any
    // The worker's alone until it has been joined.
    RunSummary totals_;
    // The folder given that is being run, and what had been passed over before it.
    std::optional<PathString> folder_;
    RunSummary passedOverBefore_;
    std::optional<FileFailure> failure_;
    std::exception_ptr unexpected_;
};

}  // namespace ostrevel::app
