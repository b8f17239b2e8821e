/*
 * Keeps the jobs in a map keyed by jobId under one lock, with a condition variable that wakes
 * waiters when a removal or clear leaves the map empty. Quitting marks the table so
 * startUnlessQuitting refuses. It then drops paused jobs, stops the rest through their JobState,
 * and waits for them to be removed.
 */
#include "products/JobTable.h"

namespace varno::products
{
int JobTable::nextJobId = 0;

void JobTable::addJob (const std::shared_ptr<Job>& job)
{
    // The counter is static, so ids run on across every table of the process: 0, then 1, and so
    // on.
    job->jobId = nextJobId++;
    const MutexLock held (lock);
    jobs.emplace (job->jobId, job);
}

bool JobTable::isProductInProgress (juce::int64 productId) const
{
    return findJobByProduct (productId) != nullptr;
}

bool JobTable::hasJobs() const
{
    const MutexLock held (lock);
    return ! jobs.empty();
}

std::shared_ptr<Job> JobTable::findJobByProduct (juce::int64 productId) const
{
    const MutexLock held (lock);
    // The map is ordered by jobId, so the first match is the product's oldest job.
    for (const auto& [id, job] : jobs)
        if (job->productId == productId)
            return job;
    return nullptr;
}

JobTable::Jobs JobTable::snapshot() const
{
    const MutexLock held (lock);
    return snapshotLocked();
}

// The caller holds the lock. The copy holds shared pointers, so the jobs stay alive for whoever
// keeps it after a removal.
JobTable::Jobs JobTable::snapshotLocked() const
{
    Jobs result;
    result.reserve (jobs.size());
    for (const auto& [id, job] : jobs)
        result.push_back (job);
    return result;
}

void JobTable::forEachJob (const std::function<void (const Job&)>& visit) const
{
    const MutexLock held (lock);
    for (const auto& [id, job] : jobs)
        visit (*job);
}

bool JobTable::removeJob (int jobId, const std::function<void (const Jobs&)>& thenWithTheRest)
{
    const MutexLock held (lock);
    const bool removed = removeJobLocked (jobId);
    if (thenWithTheRest)
        thenWithTheRest (snapshotLocked());
    return removed;
}

// The product lock is reset before the entry goes. Only the removal that empties the table
// notifies, so an unknown id wakes nobody.
bool JobTable::removeJobLocked (int jobId)
{
    const auto found = jobs.find (jobId);
    const bool removed = found != jobs.end();
    if (removed)
    {
        found->second->productLock.reset();
        jobs.erase (found);
    }
    if (removed && jobs.empty())
        emptied.notify_all();
    return removed;
}

bool JobTable::waitUntilEmpty (std::chrono::milliseconds timeout)
{
    MutexLock held (lock);
    return held.waitFor (emptied, timeout, [this]() TAVIK_REQUIRES (lock) { return jobs.empty(); });
}

// Checking and starting under the lock quitAndWait takes means a worker either starts before
// quitting marks the table, and is then stopped there, or never starts. A refused job is removed,
// so a waiter for an empty table is not left hanging.
bool JobTable::startUnlessQuitting (Job& job, const std::function<void()>& start)
{
    const MutexLock held (lock);
    if (quitting || jobs.count (job.jobId) == 0)
    {
        removeJobLocked (job.jobId);
        job.state.drop();
        return false;
    }
    start();
    return true;
}

void JobTable::quitAndWait (bool keepFiles)
{
    MutexLock held (lock);
    quitting = true;
    keepTempFolder = keepFiles;
    for (auto it = jobs.begin(); it != jobs.end();)
    {
        // A paused job without a worker has nothing left to stop; its files stay on disk.
        if (it->second->state.getLife() == JobLife::paused)
        {
            it->second->state.drop();
            it->second->productLock.reset();
            it = jobs.erase (it);
        }
        else
        {
            ++it;
        }
    }
    for (const auto& [id, job] : jobs)
        job->state.stopForQuitting (keepFiles);
    // wait releases the lock while it sleeps, so the stopped jobs can be removed; only emptying,
    // by removeJob or clear, lets it return.
    held.wait (emptied, [this]() TAVIK_REQUIRES (lock) { return jobs.empty(); });
}

void JobTable::stopAll()
{
    const MutexLock held (lock);
    quitting = true;
    for (const auto& [id, job] : jobs)
        job->state.stopForQuitting (keepTempFolder);
}

void JobTable::clear()
{
    const MutexLock held (lock);
    for (const auto& [id, job] : jobs)
        job->productLock.reset();
    jobs.clear();
    emptied.notify_all();
}
} // namespace varno::products
