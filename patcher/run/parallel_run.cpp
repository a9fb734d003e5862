#include "parallel_run.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "archive_run.h"
#include "folder_search.h"
#include "leftovers.h"
#include "patcher/vtf/vtf_header_reader.h"
#include "platform/process.h"
#include "recent_files.h"
#include "run_pipeline.h"
#include "vtf_name.h"

namespace ostrevel {
namespace {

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

void Search(platform::FileSystem& fileSystem, PathView folder, std::size_t batchesInFlight,
            RunObserver& observer, Pipeline& pipeline) {
    std::exception_ptr error;
    SearchCounts counts;
    try {
        FolderSearch search(fileSystem, folder, SearchOptionsFor(observer));
        struct Counted {
            const FolderSearch& search;
            SearchCounts& counts;
            ~Counted() { counts = search.Counts(); }
        } counted{search, counts};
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
            // An archive is run (or passed over) in its turn by the reporting
            // thread, whole.
            job.deferred =
                job.item.kind == SearchItem::Kind::File &&
                (MatchesArchiveMask(job.item.file.path) || recent.MayBeInFlight(job.item.file));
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
    pipeline.FinishSearch(error, counts);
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
                jobs[i]->outcome = HexOpenedFile(fileSystem, opens[i], options);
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
void Report(platform::FileSystem& fileSystem, const RunOptions& options, const PatchOptions& serial,
            Job& job, RunObserver& observer, RunSummary& totals) {
    switch (job.item.kind) {
        case SearchItem::Kind::UnreadableFolder:
            ReportFolder(job.item.file.path, job.item.error, observer, totals);
            return;
        case SearchItem::Kind::File:
            break;
    }
    if (job.unexpected) {
        std::rethrow_exception(job.unexpected);
    }
    if (IsLeftover(job.item.file)) {
        ReportLeftover(fileSystem, job.item.file, observer);
        return;
    }
    if (MatchesArchiveMask(job.item.file.path)) {
        if (!observer.StopRequested()) {
            RunFoundArchive(fileSystem, job.item.file.path, options, observer, totals);
        }
        return;
    }
    if (job.deferred || job.outcome.result == PatchResult::Deferred) {
        job.outcome = observer.StopRequested() ? PatchOutcome{PatchResult::NotStarted, {}, {}}
                                               : HexFile(fileSystem, job.item.file, serial);
    }
    ReportFile({job.item.file.path, {}}, job.outcome, observer, totals);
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

// Reports the batches in search order as they are done; after a stop, only
// what the workers already did, nothing new started.
void ReportInOrder(platform::FileSystem& fileSystem, const RunOptions& options,
                   const PatchOptions& serial, RunObserver& observer, RunSummary& totals,
                   Pipeline& pipeline) {
    bool stopping = false;
    std::unique_ptr<Batch> batch;
    while ((batch = pipeline.TakeNext(std::move(batch)))) {
        for (Job& job : batch->InUse()) {
            if (!stopping && observer.StopRequested()) {
                stopping = true;
                pipeline.Stop();
            }
            Report(fileSystem, options, serial, job, observer, totals);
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

// The run's threads, as many as the system allows: the workers, then the
// search. False when not even one worker and the search could start.
bool StartRun(std::vector<std::jthread>& threads, unsigned workers,
              platform::FileSystem& fileSystem, PathView folder, const PatchOptions& parallel,
              std::size_t batchesInFlight, RunObserver& observer, Pipeline& pipeline) {
    if (StartThreads(threads, workers, [&] { Work(fileSystem, parallel, observer, pipeline); }) ==
        0) {
        return false;
    }
    // The folder and the count are this call's own: the search gets copies.
    return StartThreads(threads, 1, [&fileSystem, folder, batchesInFlight, &observer, &pipeline] {
               Search(fileSystem, folder, batchesInFlight, observer, pipeline);
           }) == 1;
}

}  // namespace

void RunFolderInParallel(platform::FileSystem& fileSystem, PathView folder,
                         const RunOptions& options, RunObserver& observer, RunSummary& totals,
                         unsigned workerCount) {
    const Plan plan = PlanFor(platform::OpenFileLimit(), workerCount);
    const PatchOptions serial = PatchOptionsFor(options, observer);
    PatchOptions parallel = serial;
    parallel.deferOwnConflicts = true;
    Pipeline pipeline(std::max<std::size_t>(1, plan.batchesInFlight));
    std::vector<std::jthread> threads;
    threads.reserve(workerCount + 1);
    bool ran = false;
    {
        // Threads are joined whatever happens below, before the pipeline goes.
        struct StopOnExit {
            Pipeline& pipeline;
            std::vector<std::jthread>& threads;
            ~StopOnExit() {
                pipeline.Stop();
                threads.clear();
            }
        } stopOnExit{pipeline, threads};

        if (plan.workers >= 2 && plan.batchesInFlight >= 1 &&
            StartRun(threads, plan.workers, fileSystem, folder, parallel, plan.batchesInFlight,
                     observer, pipeline)) {
            ReportInOrder(fileSystem, options, serial, observer, totals, pipeline);
            ran = true;
        }
    }
    if (ran) {
        // The search has finished by now: its thread is joined.
        totals.hiddenFoldersSkipped += pipeline.FinalSearchCounts().hiddenFolders;
        return;
    }
    // Too few descriptors for a pipeline, or not even one thread: the run
    // goes on without them.
    RunFolder(fileSystem, folder, options, observer, totals);
}

}  // namespace ostrevel
