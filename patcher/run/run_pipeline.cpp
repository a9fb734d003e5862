/*
 * Passes batches between the search, the workers and the reporter under one mutex, keeping search
 * order. A batch joins at the back in Publish, is handed out by Claim, marked by Complete, removed
 * from the front by TakeNext, and comes back as a spare. The first claimed_ batches belong to
 * workers or are done; the rest are untouched. Signals are sent after unlocking, so a woken thread
 * need not wait for the sender to let go of the mutex.
 */
#include "run_pipeline.h"

#include <algorithm>

namespace ostrevel {

Pipeline::Pipeline(std::size_t capacity)
    : capacity_(capacity),
      resumeSearchAt_(capacity / 2),
      wakeReporterAt_(std::max<std::size_t>(1, capacity / 2)) {}

std::unique_ptr<Batch> Pipeline::Publish(std::unique_ptr<Batch> filled) {
    std::unique_lock lock(mutex_);
    if (batches_.size() >= capacity_) {
        // With a capacity of 8, the search stops at 8 and resumes at 4. The flag is set again on
        // each pass because TakeNext clears it before signalling.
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
    // With no spare at hand, the new batch is allocated outside the lock.
    return empty ? std::move(empty) : std::make_unique<Batch>();
}

void Pipeline::FinishSearch(std::exception_ptr error, SearchCounts counts) {
    {
        const std::lock_guard lock(mutex_);
        searchDone_ = true;
        searchError_ = std::move(error);
        searchCounts_ = counts;
    }
    workAdded_.notify_all();
    reportable_.notify_one();
}

Batch* Pipeline::Claim() {
    std::unique_lock lock(mutex_);
    while (claimed_ == batches_.size() && !searchDone_ && !stopping_) {
        ++idleWorkers_;
        workAdded_.wait(lock);
        --idleWorkers_;
    }
    // A finished search still lets the remaining batches be claimed; a stop does not.
    if (stopping_ || claimed_ == batches_.size()) {
        return nullptr;
    }
    return batches_[claimed_++].get();
}

void Pipeline::Complete(Batch& batch) {
    std::unique_lock lock(mutex_);
    // Set under the lock, so a reporter that sees it also sees the outcomes the worker wrote
    // before.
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

std::unique_ptr<Batch> Pipeline::TakeNext(std::unique_ptr<Batch> reported) {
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
    // The wait can also end with nothing to hand out: the queue is empty for good, or a stop left
    // the front batch unclaimed.
    if (batches_.empty() || !batches_.front()->done) {
        return nullptr;
    }
    std::unique_ptr<Batch> batch = std::move(batches_.front());
    batches_.pop_front();
    // A finished batch was claimed first, so this cannot drop below zero, and it keeps the index
    // right after the front moves.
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

void Pipeline::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    roomMade_.notify_all();
    workAdded_.notify_all();
    reportable_.notify_all();
}

std::exception_ptr Pipeline::SearchError() {
    const std::lock_guard lock(mutex_);
    return searchError_;
}

SearchCounts Pipeline::FinalSearchCounts() {
    const std::lock_guard lock(mutex_);
    return searchCounts_;
}

bool Pipeline::WorthReporting() const {
    if (batches_.empty()) {
        return searchDone_ || stopping_;
    }
    // Claim returns null after a stop, so this batch would never be done and waiting for it would
    // hang.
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
    // Counting ends at the first unfinished batch. With a threshold of 4, done, done, open, done
    // counts as 2 and the reporter sleeps on.
    while (done < wakeReporterAt_ && done < batches_.size() && batches_[done]->done) {
        ++done;
    }
    return done >= wakeReporterAt_;
}
}  // namespace ostrevel
