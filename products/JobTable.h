#pragma once

#include "base/ThreadSafety.h"
#include "products/Job.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace varno::products
{
/** The jobs the page has started and not yet seen end, and whether quitting has begun.

    The jobs are ordered by `jobId`, which is the order of creation. One lock guards the table and
    the quitting marks: every operation below takes it, and those that hand out jobs or call back
    (`removeJob` with its follow-up, `forEachJob`, `startUnlessQuitting`) do so while it is held, so
    no job is added or removed in between. A removal that leaves the table empty wakes every thread
    waiting for that (`waitUntilEmpty`, `quitAndWait`). Any thread unless said otherwise. */
class JobTable
{
public:
    using Jobs = std::vector<std::shared_ptr<Job>>;

    /** Gives the job the next `jobId` (never reused within the process) and enters it. Message
        thread. A key already present leaves the table unchanged. */
    void addJob (const std::shared_ptr<Job>& job) TAVIK_EXCLUDES (lock);

    /** True when a job of this product is in the table. */
    bool isProductInProgress (juce::int64 productId) const TAVIK_EXCLUDES (lock);

    /** True when the table is not empty. */
    bool hasJobs() const TAVIK_EXCLUDES (lock);

    /** The oldest job (lowest `jobId`) of this product, or null. */
    std::shared_ptr<Job> findJobByProduct (juce::int64 productId) const TAVIK_EXCLUDES (lock);

    /** The jobs in ascending `jobId`. */
    Jobs snapshot() const TAVIK_EXCLUDES (lock);

    /** Calls `visit` on every job in ascending `jobId`, with the table locked: `visit` must not
        call the table. */
    void forEachJob (const std::function<void (const Job&)>& visit) const TAVIK_EXCLUDES (lock);

    /** Removes the job with this id and returns whether it was there. `thenWithTheRest`, when
        given, gets the jobs that are left while the table is still locked. */
    bool removeJob (int jobId, const std::function<void (const Jobs&)>& thenWithTheRest = {}) TAVIK_EXCLUDES (lock);

    /** Waits until the table is empty; false when `timeout` passed first. */
    bool waitUntilEmpty (std::chrono::milliseconds timeout) TAVIK_EXCLUDES (lock);

    // Quitting.

    /** Calls `start` with the table locked, unless quitting has begun or the job is no longer in
        the table: then the job leaves it (its state dropped, its files kept) and the answer is
        false. Quitting thus either sees the started worker and stops it, or has begun before it. */
    bool startUnlessQuitting (Job& job, const std::function<void()>& start) TAVIK_EXCLUDES (lock);

    /** Begins quitting: from now on nothing starts. Paused jobs without a worker leave the table
        (their files stay); every other job is stopped (`JobState::stopForQuitting`), keeping its
        files when `keepFiles`, which also keeps the temporary folder. Then waits until the table
        is empty. Any thread but the message thread, which reports the stopped jobs. */
    void quitAndWait (bool keepFiles) TAVIK_EXCLUDES (lock);

    /** Begins quitting without waiting: every job is stopped, keeping its files when the
        temporary folder is kept. */
    void stopAll() TAVIK_EXCLUDES (lock);

    /** Empties the table (nothing reports a job any more), which releases a `quitAndWait`. */
    void clear() TAVIK_EXCLUDES (lock);

    /** Quitting has begun: new downloads, checks, resumes and deletes are refused. */
    bool isQuitting() const { return quitting; }

    /** The temporary download folder outlives the session (quitting kept files, or a program
        that leaves partial downloads for a later run). */
    bool keepsTemporaryFolder() const { return keepTempFolder; }
    void keepTemporaryFolder() { keepTempFolder = true; }

private:
    bool removeJobLocked (int jobId) TAVIK_REQUIRES (lock);
    Jobs snapshotLocked() const TAVIK_REQUIRES (lock);

    mutable Mutex lock;
    std::condition_variable_any emptied;
    std::map<int, std::shared_ptr<Job>> jobs TAVIK_GUARDED_BY (lock);
    std::atomic<bool> quitting{ false };
    std::atomic<bool> keepTempFolder{ false };

    /** The next job number of the process. Message thread only. */
    static int nextJobId;
};
} // namespace varno::products
