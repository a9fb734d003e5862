#include "parallel_run.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "folder_search.h"
#include "vtf_header_reader.h"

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
    // Another name of a file that may still be in hand (links): patched by the
    // reporting thread in its turn, so that the first name is done and closed
    // by then, as in the single-threaded run.
    bool deferred = false;
    PatchOutcome outcome;
    std::exception_ptr error;
};

// The identities of the last files found, enough to cover every file that may
// be in flight; a file whose identity is among them, or that has none, is
// deferred.
class RecentFiles {
public:
    explicit RecentFiles(std::size_t capacity) : capacity_(capacity) {}

    bool MayBeInFlight(const std::optional<platform::FileIdentity>& identity) {
        if (!identity) {
            return true;
        }
        const bool seen = counts_.contains(*identity);
        ++counts_[*identity];
        order_.push_back(*identity);
        if (order_.size() > capacity_) {
            const auto oldest = counts_.find(order_.front());
            if (--oldest->second == 0) {
                counts_.erase(oldest);
            }
            order_.pop_front();
        }
        return seen;
    }

private:
    struct Hash {
        std::size_t operator()(const platform::FileIdentity& identity) const {
            return std::hash<std::uint64_t>()(identity.object * 31 + identity.device);
        }
    };
    std::size_t capacity_;
    std::deque<platform::FileIdentity> order_;
    std::unordered_map<platform::FileIdentity, std::size_t, Hash> counts_;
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
        // In flight: the batches in the pipeline, the one being reported and
        // the one being filled.
        RecentFiles recent((BatchesInFlight + 2) * BatchSize);
        auto batch = std::make_unique<Batch>();
        FoundFile file;
        while (search.Next(file)) {
            const bool deferred = recent.MayBeInFlight(file.identity);
            batch->jobs.push_back(Job{std::move(file), deferred, {}, nullptr});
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
    // Opened and read a batch at a time: where the system allows, that is one
    // call into it for all the opens and one for all the reads.
    const std::unique_ptr<platform::FileOpener> opener = fileSystem.CreateFileOpener();
    std::vector<std::array<std::byte, MaxHeaderPrefix>> headers(BatchSize);
    std::vector<platform::BatchedOpen> opens;
    std::vector<Job*> opened;
    while (Batch* batch = pipeline.Claim()) {
        opens.clear();
        opened.clear();
        for (Job& job : batch->jobs) {
            if (job.deferred) {
                continue;
            }
            const FoundFile& file = job.file;
            opens.push_back({file.folder.get(), file.path.c_str() + file.nameOffset, &file.path,
                             file.listedAsFile, headers[opened.size()], {}, 0});
            opened.push_back(&job);
        }
        opener->OpenAndRead(opens);
        for (std::size_t i = 0; i < opened.size(); ++i) {
            Job& job = *opened[i];
            try {
                job.outcome = PatchOpenedFile(fileSystem, job.file.path, std::move(opens[i].opened),
                                              {headers[i].data(), opens[i].headerBytes}, mode);
            } catch (...) {
                job.error = std::current_exception();
            }
        }
        // Every file of the batch is closed before the batch is reported.
        opener->FlushCloses();
        pipeline.Complete(*batch);
    }
}

// Reports one file exactly as the single-threaded run does.
void Report(platform::FileSystem& fileSystem, PatchMode mode, Job& job, RunObserver& observer,
            RunSummary& totals) {
    if (job.deferred) {
        try {
            job.outcome = PatchFile(fileSystem, job.file, mode);
        } catch (...) {
            job.error = std::current_exception();
        }
    }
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
            Report(fileSystem, options.mode, job, observer, totals);
        }
    }
    if (std::exception_ptr error = pipeline.SearchError()) {
        std::rethrow_exception(error);
    }
}

}  // namespace ostrevel
