#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "folder_search.h"
#include "patch_file.h"

namespace ostrevel {

// Large enough that locking is rare, small enough that the first results come
// quickly and little is held in memory.
inline constexpr std::size_t BatchSize = 64;

// One file (or unreadable folder) the search found, and what became of it.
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
    explicit Pipeline(std::size_t capacity);

    // Hands a filled batch to the workers and returns an empty one to fill;
    // null once the run stops.
    std::unique_ptr<Batch> Publish(std::unique_ptr<Batch> filled);

    void FinishSearch(std::exception_ptr error, SearchCounts counts);

    // The next batch for a worker; null at the end or once the run stops.
    Batch* Claim();

    void Complete(Batch& batch);

    // The next batch in search order once it is done; null at the end. The
    // batch reported before, cleared, goes back to the search. Once the run
    // stops, the batches that workers took are still handed out, so that
    // every file changed is reported; the others are dropped.
    std::unique_ptr<Batch> TakeNext(std::unique_ptr<Batch> reported);

    void Stop();

    std::exception_ptr SearchError();
    // How far the search came, once it has finished.
    SearchCounts FinalSearchCounts();

private:
    // Whether the reporter, waiting for the front batch, has enough to do:
    // half the pipeline done at the front; whatever is done once no work is
    // left for the workers to claim (the search may be waiting for room) or
    // none will come; the end.
    bool WorthReporting() const;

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
    SearchCounts searchCounts_;
};

}  // namespace ostrevel
