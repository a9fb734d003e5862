#include "parallel_run.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "folder_search.h"
#include "patcher/vtf/vtf_header_reader.h"
#include "platform/process.h"

namespace ostrevel {
namespace {

// Large enough that locking is rare, small enough that the first results come
// quickly and little is held in memory.
constexpr std::size_t BatchSize = 64;
constexpr std::size_t MaxBatchesInFlight = 8;

// How much runs at once, so that the descriptors in use stay within the
// process's limit: each file waiting may keep its folder open, each worker
// holds a batch of files open (and a few more while it converts one), and a
// quarter of the limit stays free for the search's open folders.
struct Plan {
    unsigned workers = 0;
    std::size_t batchesInFlight = 0;
};

Plan PlanFor(std::size_t openFileLimit, unsigned workerCount) {
    constexpr std::size_t PerWorker = BatchSize + 4;
    const std::size_t usable = openFileLimit / 4 * 3;
    if (usable < 32 + 3 * BatchSize + 2 * PerWorker) {
        return {};
    }
    const std::size_t room = usable - 32;
    Plan plan;
    plan.workers = static_cast<unsigned>(
        std::min<std::size_t>(workerCount, (room - 3 * BatchSize) / PerWorker));
    plan.batchesInFlight =
        std::min(MaxBatchesInFlight, (room - plan.workers * PerWorker) / BatchSize - 2);
    return plan;
}

struct Job {
    SearchItem item;
    // Another name of a file that may still be in hand (links): patched by the
    // reporting thread in its turn, so that the first name is done and closed
    // by then, as in the single-threaded run. A worker defers a file too when
    // what stood in its way may have been another name of it in this run.
    bool deferred = false;
    PatchOutcome outcome{PatchResult::NotStarted, {}, {}};
    // Anything but a file's failure (out of memory, say) ends the run where
    // it is reported.
    std::exception_ptr unexpected;
};

// The identities of the last files found, enough to cover every file that may
// be in flight; a file whose identity is among them, or that has none, is
// deferred.
class RecentFiles {
public:
    explicit RecentFiles(std::size_t capacity) : capacity_(capacity) {}

    bool MayBeInFlight(const platform::FileRef& file) {
        // A name that is a link is handled in its turn: the file it leads to
        // may be converted under its own name meanwhile and change identity.
        return Remember(file.identity) || file.viaLink;
    }

private:
    bool Remember(const std::optional<platform::FileIdentity>& identity) {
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

    std::size_t capacity_;
    std::deque<platform::FileIdentity> order_;
    std::unordered_map<platform::FileIdentity, std::size_t, platform::FileIdentityHash> counts_;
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

    // The next batch for a worker; null at the end or once the run stops.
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

    // The next batch in search order once it is done; null at the end. Once
    // the run stops, the batches that workers took are still handed out, so
    // that every file changed is reported; the others are dropped.
    std::unique_ptr<Batch> TakeNext() {
        std::unique_lock lock(mutex_);
        const auto frontUnclaimed = [&] { return claimed_ == 0; };
        changed_.wait(lock, [&] {
            if (batches_.empty()) {
                return searchDone_ || stopping_;
            }
            return batches_.front()->done || (stopping_ && frontUnclaimed());
        });
        if (batches_.empty() || !batches_.front()->done) {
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

void Search(platform::FileSystem& fileSystem, PathView folder, const RunOptions& options,
            std::size_t batchesInFlight, RunObserver& observer, Pipeline& pipeline) {
    std::exception_ptr error;
    try {
        FolderSearch search(fileSystem, folder, SearchOptionsFor(options));
        // In flight: the batches in the pipeline, the one being reported and
        // the one being filled.
        RecentFiles recent((batchesInFlight + 2) * BatchSize);
        auto batch = std::make_unique<Batch>();
        SearchItem item;
        while (!observer.StopRequested() && search.Next(item)) {
            const bool deferred =
                item.kind == SearchItem::Kind::File && recent.MayBeInFlight(item.file);
            batch->jobs.push_back(
                Job{std::move(item), deferred, {PatchResult::NotStarted, {}, {}}, nullptr});
            if (batch->jobs.size() == BatchSize) {
                if (!pipeline.Publish(std::move(batch))) {
                    break;
                }
                batch = std::make_unique<Batch>();
            }
        }
        if (batch && !batch->jobs.empty()) {  // null once a stop refused it
            pipeline.Publish(std::move(batch));
        }
    } catch (...) {
        error = std::current_exception();
    }
    pipeline.FinishSearch(error);
}

void Work(platform::FileSystem& fileSystem, const PatchOptions& options, RunObserver& observer,
          Pipeline& pipeline) {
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
            if (job.deferred || job.item.kind != SearchItem::Kind::File) {
                continue;
            }
            opens.push_back({&job.item.file, headers[opened.size()], {}, {}});
            opened.push_back(&job);
        }
        if (!observer.StopRequested()) {
            opener->OpenAndRead(opens);
        }
        for (std::size_t i = 0; i < opened.size(); ++i) {
            Job& job = *opened[i];
            // After a stop nothing new is started: the files left are not
            // looked at, only closed.
            if (observer.StopRequested()) {
                opens[i].opened.file.reset();
                continue;
            }
            try {
                job.outcome = PatchOpenedFile(fileSystem, opens[i], options);
            } catch (...) {
                job.unexpected = std::current_exception();
            }
            opens[i].opened.file.reset();
        }
        // Every file of the batch is closed before the batch is reported.
        opener->FlushCloses();
        pipeline.Complete(*batch);
    }
}

// Reports one file exactly as the single-threaded run does; a file deferred
// by the search or by its worker is patched here, in its turn.
void Report(platform::FileSystem& fileSystem, const PatchOptions& serial, Job& job,
            RunObserver& observer, RunSummary& totals) {
    switch (job.item.kind) {
        case SearchItem::Kind::UnreadableFolder:
            ReportFolder(job.item, observer, totals);
            return;
        case SearchItem::Kind::Temporary:
            if (!observer.StopRequested()) {
                fileSystem.RemoveStaleTemporary(job.item.file);
            }
            return;
        case SearchItem::Kind::File:
            break;
    }
    if (job.unexpected) {
        std::rethrow_exception(job.unexpected);
    }
    if (job.deferred || job.outcome.result == PatchResult::Deferred) {
        job.outcome = observer.StopRequested() ? PatchOutcome{PatchResult::NotStarted, {}, {}}
                                               : PatchFile(fileSystem, job.item.file, serial);
    }
    ReportFile(job.item.file.path, job.outcome, observer, totals);
}

// Starts `count` threads running `body`, as many as the system allows: a
// thread limit (ulimit -u, a container's pids limit) leaves the run on fewer.
template <typename Body>
unsigned StartThreads(std::vector<std::jthread>& threads, unsigned count, Body body) {
    unsigned started = 0;
    for (; started < count; ++started) {
        try {
            threads.emplace_back(body);
        } catch (const std::system_error&) {
            break;
        }
    }
    return started;
}

}  // namespace

void RunFolderInParallel(platform::FileSystem& fileSystem, PathView folder,
                         const RunOptions& options, RunObserver& observer, RunSummary& totals,
                         unsigned workerCount) {
    const Plan plan = PlanFor(platform::OpenFileLimit(), workerCount);
    if (plan.workers < 2 || plan.batchesInFlight < 1) {
        RunFolder(fileSystem, folder, options, observer, totals);
        return;
    }
    PatchOptions serial = PatchOptionsFor(options, observer);
    PatchOptions parallel = serial;
    parallel.deferOwnConflicts = true;

    Pipeline pipeline(plan.batchesInFlight);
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

    const unsigned workers = StartThreads(threads, plan.workers,
                                          [&] { Work(fileSystem, parallel, observer, pipeline); });
    if (workers == 0 || StartThreads(threads, 1, [&] {
                            Search(fileSystem, folder, options, plan.batchesInFlight, observer,
                                   pipeline);
                        }) == 0) {
        // Not even one helper thread: the run goes on without them.
        pipeline.Stop();
        threads.clear();
        RunFolder(fileSystem, folder, options, observer, totals);
        return;
    }

    bool stopping = false;
    while (std::unique_ptr<Batch> batch = pipeline.TakeNext()) {
        for (Job& job : batch->jobs) {
            if (!stopping && observer.StopRequested()) {
                stopping = true;
                pipeline.Stop();
            }
            // After a stop, only what the workers already did is reported:
            // nothing new is started.
            Report(fileSystem, serial, job, observer, totals);
        }
    }
    if (stopping) {
        return;
    }
    if (std::exception_ptr error = pipeline.SearchError()) {
        std::rethrow_exception(error);
    }
}

}  // namespace ostrevel
