#include "parallel_run.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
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
// deferred. Asked once for every file the search yields, so it allocates
// nothing after it is made: a ring of the identities in the order found and
// a table of how often each is in the ring (open addressing).
class RecentFiles {
public:
    explicit RecentFiles(std::size_t capacity)
        : order_(capacity), slots_(std::bit_ceil(capacity * 2)) {}

    bool MayBeInFlight(const platform::FileRef& file) {
        // A name that is a link is handled in its turn: the file it leads to
        // may be converted under its own name meanwhile and change identity.
        return Remember(file.identity) || file.viaLink;
    }

private:
    struct Slot {
        platform::FileIdentity identity;
        std::size_t count = 0;  // 0: the slot is free
    };

    bool Remember(const std::optional<platform::FileIdentity>& identity) {
        if (!identity) {
            return true;
        }
        if (remembered_ == order_.size()) {
            Forget(order_[next_]);
        } else {
            ++remembered_;
        }
        order_[next_] = *identity;
        next_ = (next_ + 1) % order_.size();
        Slot& slot = slots_[Find(*identity)];
        slot.identity = *identity;
        return slot.count++ > 0;
    }

    std::size_t Home(const platform::FileIdentity& identity) const {
        // Inodes come in runs; the multiplication spreads them over the table.
        const std::uint64_t mixed =
            (identity.object ^ std::rotl(identity.device, 32)) * 0x9E3779B97F4A7C15u;
        return static_cast<std::size_t>(mixed ^ (mixed >> 32)) & (slots_.size() - 1);
    }

    std::size_t Next(std::size_t slot) const { return (slot + 1) & (slots_.size() - 1); }

    // The slot of `identity`, or the free slot where it belongs.
    std::size_t Find(const platform::FileIdentity& identity) const {
        std::size_t slot = Home(identity);
        while (slots_[slot].count != 0 && slots_[slot].identity != identity) {
            slot = Next(slot);
        }
        return slot;
    }

    void Forget(const platform::FileIdentity& identity) {
        std::size_t hole = Find(identity);
        if (--slots_[hole].count != 0) {
            return;
        }
        // The entries after the freed slot that would no longer be found past
        // it move up into it, so that lookups need no markers of freed slots.
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = Next(hole); slots_[slot].count != 0; slot = Next(slot)) {
            const std::size_t home = Home(slots_[slot].identity);
            if (((slot - home) & mask) >= ((slot - hole) & mask)) {
                slots_[hole] = slots_[slot];
                hole = slot;
            }
        }
        slots_[hole].count = 0;
    }

    std::vector<platform::FileIdentity> order_;  // a ring; next_ is the oldest once full
    std::size_t next_ = 0;
    std::size_t remembered_ = 0;
    std::vector<Slot> slots_;
};

// Made once and used again and again: its jobs keep the memory of their paths,
// so that neither the search nor the reporter allocates a batch or a path
// buffer for each file once the run is going.
struct Batch {
    std::vector<Job> jobs = std::vector<Job>(BatchSize);
    std::size_t count = 0;  // the jobs in use, from the front
    bool done = false;

    std::span<Job> InUse() { return std::span(jobs).first(count); }

    // After the report: the folders are let go (they may be all that keeps a
    // folder open), the paths' memory is kept.
    void Clear() {
        for (Job& job : InUse()) {
            job.item.file.folder.reset();
        }
        count = 0;
        done = false;
    }
};

// Batches in search order: the search appends, workers claim from the front
// in turn, and the reporter takes them from the front once done and hands
// them back to the search to be filled again.
//
// Each side waits on a signal of its own and is woken only when what it waits
// for has come: a wake-up costs two system calls and two switches of thread,
// as much as a few files. And not for every batch: the search, which lists far
// faster than files are opened, sleeps once the pipeline is full until half of
// it is reported; the reporter sleeps until half of it is done at the front,
// or until nothing is left for the workers to claim. So the two wake each
// other once every half pipeline, and the workers, which still have batches to
// claim while the search fills the other half, seldom wait for either. Waits
// are long (a batch takes a worker about half a millisecond), so spinning
// first would only take a processor from the workers.
class Pipeline {
public:
    explicit Pipeline(std::size_t capacity)
        : capacity_(capacity),
          resumeSearchAt_(capacity / 2),
          wakeReporterAt_(std::max<std::size_t>(1, capacity / 2)) {}

    // Hands a filled batch to the workers and returns an empty one to fill;
    // null once the run stops.
    std::unique_ptr<Batch> Publish(std::unique_ptr<Batch> filled) {
        std::unique_lock lock(mutex_);
        if (batches_.size() >= capacity_) {
            while (batches_.size() > resumeSearchAt_ && !stopping_) {
                searchWaits_ = true;
                roomMade_.wait(lock);
            }
            searchWaits_ = false;
        }
        if (stopping_) {
            return nullptr;
        }
        batches_.push_back(std::move(filled));
        const bool wakeWorker = idleWorkers_ > 0;
        std::unique_ptr<Batch> empty;
        if (!spares_.empty()) {
            empty = std::move(spares_.back());
            spares_.pop_back();
        }
        lock.unlock();
        if (wakeWorker) {
            workAdded_.notify_one();
        }
        return empty ? std::move(empty) : std::make_unique<Batch>();
    }

    void FinishSearch(std::exception_ptr error) {
        {
            const std::lock_guard lock(mutex_);
            searchDone_ = true;
            searchError_ = std::move(error);
        }
        workAdded_.notify_all();
        reportable_.notify_one();
    }

    // The next batch for a worker; null at the end or once the run stops.
    Batch* Claim() {
        std::unique_lock lock(mutex_);
        while (claimed_ == batches_.size() && !searchDone_ && !stopping_) {
            ++idleWorkers_;
            workAdded_.wait(lock);
            --idleWorkers_;
        }
        if (stopping_ || claimed_ == batches_.size()) {
            return nullptr;
        }
        return batches_[claimed_++].get();
    }

    void Complete(Batch& batch) {
        std::unique_lock lock(mutex_);
        batch.done = true;
        const bool wakeReporter = reporterWaits_ && WorthReporting();
        if (wakeReporter) {
            reporterWaits_ = false;  // one signal is enough
        }
        lock.unlock();
        if (wakeReporter) {
            reportable_.notify_one();
        }
    }

    // The next batch in search order once it is done; null at the end. The
    // batch reported before, cleared, goes back to the search. Once the run
    // stops, the batches that workers took are still handed out, so that
    // every file changed is reported; the others are dropped.
    std::unique_ptr<Batch> TakeNext(std::unique_ptr<Batch> reported) {
        std::unique_lock lock(mutex_);
        if (reported) {
            spares_.push_back(std::move(reported));
        }
        // Whatever is done at the front is taken without sleeping in between.
        if (batches_.empty() || !batches_.front()->done) {
            while (!WorthReporting()) {
                reporterWaits_ = true;
                reportable_.wait(lock);
            }
            reporterWaits_ = false;
        }
        if (batches_.empty() || !batches_.front()->done) {
            return nullptr;
        }
        std::unique_ptr<Batch> batch = std::move(batches_.front());
        batches_.pop_front();
        --claimed_;
        const bool wakeSearch = searchWaits_ && batches_.size() <= resumeSearchAt_;
        if (wakeSearch) {
            searchWaits_ = false;
        }
        lock.unlock();
        if (wakeSearch) {
            roomMade_.notify_one();
        }
        return batch;
    }

    void Stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        roomMade_.notify_all();
        workAdded_.notify_all();
        reportable_.notify_all();
    }

    std::exception_ptr SearchError() {
        const std::lock_guard lock(mutex_);
        return searchError_;
    }

private:
    // Whether the reporter, waiting for the front batch, has enough to do:
    // half the pipeline done at the front; whatever is done once no work is
    // left for the workers to claim (the search may be waiting for room) or
    // none will come; the end.
    bool WorthReporting() const {
        if (batches_.empty()) {
            return searchDone_ || stopping_;
        }
        if (stopping_ && claimed_ == 0) {
            return true;  // the front batch was not taken by a worker: dropped
        }
        if (!batches_.front()->done) {
            return false;
        }
        if (searchDone_ || stopping_ || claimed_ == batches_.size()) {
            return true;
        }
        std::size_t done = 1;
        while (done < wakeReporterAt_ && done < batches_.size() && batches_[done]->done) {
            ++done;
        }
        return done >= wakeReporterAt_;
    }

    std::mutex mutex_;
    std::condition_variable roomMade_;    // the search waits here
    std::condition_variable workAdded_;   // idle workers wait here
    std::condition_variable reportable_;  // the reporter waits here
    std::deque<std::unique_ptr<Batch>> batches_;
    std::vector<std::unique_ptr<Batch>> spares_;  // reported, to be filled again
    std::size_t claimed_ = 0;                     // batches at the front that a worker has taken
    std::size_t capacity_;
    std::size_t resumeSearchAt_;
    std::size_t wakeReporterAt_;
    unsigned idleWorkers_ = 0;
    bool searchWaits_ = false;
    bool reporterWaits_ = false;
    bool searchDone_ = false;
    bool stopping_ = false;
    std::exception_ptr searchError_;
};

void Search(platform::FileSystem& fileSystem, PathView folder, const RunOptions& options,
            std::size_t batchesInFlight, RunObserver& observer, Pipeline& pipeline) {
    std::exception_ptr error;
    try {
        FolderSearch search(fileSystem, folder, SearchOptionsFor(options, observer));
        // In flight: the batches in the pipeline, the one being reported and
        // the one being filled.
        RecentFiles recent((batchesInFlight + 2) * BatchSize);
        auto batch = std::make_unique<Batch>();
        while (batch && !observer.StopRequested()) {
            // Filled in place: the path takes the memory of the one before.
            Job& job = batch->jobs[batch->count];
            if (!search.Next(job.item)) {
                break;
            }
            job.deferred =
                job.item.kind == SearchItem::Kind::File && recent.MayBeInFlight(job.item.file);
            job.outcome = {PatchResult::NotStarted, {}, {}};
            job.unexpected = nullptr;
            if (++batch->count == BatchSize) {
                batch = pipeline.Publish(std::move(batch));
            }
        }
        if (batch && batch->count != 0) {  // null once a stop refused it
            pipeline.Publish(std::move(batch));
        }
    } catch (...) {
        error = std::current_exception();
    }
    pipeline.FinishSearch(error);
}

// Opens and reads `opens` together, then patches them one by one, each
// closed once done with. After a stop nothing new is started: files not yet
// opened are not, and those open are not looked at, only closed.
void PatchTogether(platform::FileSystem& fileSystem, const PatchOptions& options,
                   RunObserver& observer, platform::FileOpener& opener,
                   std::span<platform::BatchedOpen> opens, std::span<Job* const> jobs) {
    if (!observer.StopRequested()) {
        opener.OpenAndRead(opens);
    }
    for (std::size_t i = 0; i < opens.size(); ++i) {
        if (!observer.StopRequested()) {
            try {
                jobs[i]->outcome = PatchOpenedFile(fileSystem, opens[i], options);
            } catch (...) {
                jobs[i]->unexpected = std::current_exception();
            }
        }
        opens[i].opened.file.reset();
    }
}

void Work(platform::FileSystem& fileSystem, const PatchOptions& options, RunObserver& observer,
          Pipeline& pipeline) {
    // Opened and read as many at a time as the opener does in one call into
    // the system (a batch through io_uring, one file on plain threads, so that
    // a worker then holds one descriptor, not a batch of them).
    const std::unique_ptr<platform::FileOpener> opener = fileSystem.CreateFileOpener();
    const std::size_t atOnce = std::max<std::size_t>(1, opener->FilesAtOnce());
    // A header buffer for each file open at once, used again by the next:
    // one file at a time reads into one buffer that stays in the cache.
    std::vector<std::array<std::byte, MaxHeaderPrefix>> headers(std::min(atOnce, BatchSize));
    std::vector<platform::BatchedOpen> opens;
    std::vector<Job*> opened;
    while (Batch* batch = pipeline.Claim()) {
        opens.clear();
        opened.clear();
        for (Job& job : batch->InUse()) {
            if (job.deferred || job.item.kind != SearchItem::Kind::File) {
                continue;
            }
            opens.push_back({&job.item.file, headers[opened.size() % headers.size()], {}, {}});
            opened.push_back(&job);
        }
        for (std::size_t first = 0; first < opens.size(); first += atOnce) {
            const std::size_t count = std::min(atOnce, opens.size() - first);
            PatchTogether(fileSystem, options, observer, *opener,
                          std::span(opens).subspan(first, count),
                          std::span(opened).subspan(first, count));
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
    std::unique_ptr<Batch> batch;
    while ((batch = pipeline.TakeNext(std::move(batch)))) {
        for (Job& job : batch->InUse()) {
            if (!stopping && observer.StopRequested()) {
                stopping = true;
                pipeline.Stop();
            }
            // After a stop, only what the workers already did is reported:
            // nothing new is started.
            Report(fileSystem, serial, job, observer, totals);
        }
        batch->Clear();
    }
    if (stopping) {
        return;
    }
    if (std::exception_ptr error = pipeline.SearchError()) {
        std::rethrow_exception(error);
    }
}

}  // namespace ostrevel
