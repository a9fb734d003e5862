#include "parallel_run.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "folder_search.h"

namespace ostrevel {
namespace {

// Large enough that locking is rare, small enough that the first results come
// quickly and little is held in memory. Every file in flight may keep its
// folder open, so the files in flight stay well below the common limit of
// 1024 open descriptors.
constexpr std::size_t BatchSize = 64;
constexpr std::size_t BatchesInFlight = 8;

struct Job {
    FoundFile file;
    PatchOutcome outcome;
    std::exception_ptr error;
};

struct Batch {
    std::vector<Job> jobs;
    bool done = false;
};

// Batches in search order: the search appends, workers claim from the front
// in turn, and the reporter takes them from the front once done.
class Pipeline {
public:
    explicit Pipeline(std::size_t capacity) : capacity_(capacity) {}

    bool Publish(std::unique_ptr<Batch> batch) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return batches_.size() < capacity_ || stopping_; });
        if (stopping_) {
            return false;
        }
        batches_.push_back(std::move(batch));
        changed_.notify_all();
        return true;
    }

    void FinishSearch(std::exception_ptr error) {
        const std::lock_guard lock(mutex_);
        searchDone_ = true;
        searchError_ = std::move(error);
        changed_.notify_all();
    }

    Batch* Claim() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return claimed_ < batches_.size() || searchDone_ || stopping_; });
        if (stopping_ || claimed_ == batches_.size()) {
            return nullptr;
        }
        return batches_[claimed_++].get();
    }

    void Complete(Batch& batch) {
        const std::lock_guard lock(mutex_);
        batch.done = true;
        changed_.notify_all();
    }

    // The next batch in search order once it is done; null at the end.
    std::unique_ptr<Batch> TakeNext() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            return (!batches_.empty() && batches_.front()->done) ||
                   (batches_.empty() && searchDone_);
        });
        if (batches_.empty()) {
            return nullptr;
        }
        std::unique_ptr<Batch> batch = std::move(batches_.front());
        batches_.pop_front();
        --claimed_;
        changed_.notify_all();
        return batch;
    }

    void Stop() {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }

    std::exception_ptr SearchError() {
        const std::lock_guard lock(mutex_);
        return searchError_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Batch>> batches_;
    std::size_t claimed_ = 0;  // batches at the front that a worker has taken
    std::size_t capacity_;
    bool searchDone_ = false;
    bool stopping_ = false;
    std::exception_ptr searchError_;
};

void Search(platform::FileSystem& fileSystem, PathView folder, Pipeline& pipeline) {
    std::exception_ptr error;
    try {
        FolderSearch search(fileSystem, folder);
        auto batch = std::make_unique<Batch>();
        FoundFile file;
        while (search.Next(file)) {
            batch->jobs.push_back(Job{std::move(file), {}, nullptr});
            if (batch->jobs.size() == BatchSize) {
                if (!pipeline.Publish(std::move(batch))) {
                    break;
                }
                batch = std::make_unique<Batch>();
            }
        }
        if (!batch->jobs.empty()) {
            pipeline.Publish(std::move(batch));
        }
    } catch (...) {
        error = std::current_exception();
    }
    pipeline.FinishSearch(error);
}

void Work(platform::FileSystem& fileSystem, PatchMode mode, Pipeline& pipeline) {
    while (Batch* batch = pipeline.Claim()) {
        for (Job& job : batch->jobs) {
            try {
                job.outcome = PatchFile(fileSystem, job.file, mode);
            } catch (...) {
                job.error = std::current_exception();
            }
        }
        pipeline.Complete(*batch);
    }
}

// Reports one file exactly as the single-threaded run does.
void Report(Job& job, RunObserver& observer, RunSummary& totals) {
    ++totals.checked;
    if (job.error) {
        try {
            std::rethrow_exception(job.error);
        } catch (const FileError& error) {
            ++totals.failed;
            observer.OnFailed(error);
        }
    } else if (job.outcome.result == PatchResult::Hexed) {
        ++totals.HexedCount;
        observer.OnHexed(job.file.path);
    } else if (job.outcome.result == PatchResult::Skipped) {
        ++totals.skipped;
        observer.OnSkipped(job.file.path, job.outcome.skipReason);
    }
    observer.OnChecked(totals);
}

}  // namespace

void RunFolderInParallel(platform::FileSystem& fileSystem, PathView folder,
                         const RunOptions& options, RunObserver& observer, RunSummary& totals,
                         unsigned workerCount) {
    if (options.onError == OnFileError::Stop || workerCount < 2) {
        RunFolder(fileSystem, folder, options, observer, totals);
        return;
    }

    Pipeline pipeline(BatchesInFlight);
    std::vector<std::jthread> threads;
    threads.reserve(workerCount + 1);
    // Threads are joined whatever happens below, before the pipeline goes.
    struct StopOnExit {
        Pipeline& pipeline;
        std::vector<std::jthread>& threads;
        ~StopOnExit() {
            pipeline.Stop();
            threads.clear();
        }
    } stopOnExit{pipeline, threads};

    threads.emplace_back([&] { Search(fileSystem, folder, pipeline); });
    for (unsigned i = 0; i < workerCount; ++i) {
        threads.emplace_back([&] { Work(fileSystem, options.mode, pipeline); });
    }

    while (std::unique_ptr<Batch> batch = pipeline.TakeNext()) {
        for (Job& job : batch->jobs) {
            if (observer.StopRequested()) {
                return;
            }
            Report(job, observer, totals);
        }
    }
    if (std::exception_ptr error = pipeline.SearchError()) {
        std::rethrow_exception(error);
    }
}

}  // namespace ostrevel
