#pragma once

#include "products/Job.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace varno::products
{
/** The jobs the page has started and not yet seen end, with the locks every job shares.

    `jobs` is ordered by `jobId`, which is the order of creation. `jobsLock` guards it: every
    insertion, removal, lookup and walk holds it (the members ending in "Locked" expect the caller
    to hold it already). `jobsEmpty` is signalled whenever a removal leaves the table empty.
    `hdLock` is held by the one sound-bank job that extracts at a time. */
class JobTable
{
public:
    /** Gives the job the next `jobId` (never reused within the process) and enters it. Message
        thread. A key already present leaves the table unchanged. */
    void addJob (const std::shared_ptr<Job>& job);

    /** True when a job of this product is in the table. Any thread. */
    bool isProductInProgress (juce::int64 productId) const;

    /** True when the table is not empty. Any thread. */
    bool hasJobs() const;

    /** The oldest job (lowest `jobId`) of this product, or null. Any thread. */
    std::shared_ptr<Job> findJobByProduct (juce::int64 productId) const;

    /** Removes the job with this id; signals `jobsEmpty` when the table becomes empty. Returns
        whether it was there. */
    bool removeJob (int jobId);
    bool removeJobLocked (int jobId);

    /** The jobs in ascending `jobId`. */
    std::vector<std::shared_ptr<Job>> snapshot() const;
    std::vector<std::shared_ptr<Job>> snapshotLocked() const;

    mutable std::mutex jobsLock;
    std::condition_variable jobsEmpty;
    std::map<int, std::shared_ptr<Job>> jobs; // under jobsLock

    /** Held by a sound-bank job while it extracts its archive. */
    std::mutex hdLock;

    /** Set once quitting has begun: new downloads, checks, resumes and deletes are refused. */
    std::atomic<bool> shuttingDown{ false };

    /** Set by quitting with paused jobs: the temporary download folder outlives the session. */
    std::atomic<bool> keepTempFolder{ false };

private:
    /** The next job number of the process. Message thread only. */
    static int nextJobId;
};
} // namespace varno::products
