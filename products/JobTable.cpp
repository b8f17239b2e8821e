#include "products/JobTable.h"

namespace varno::products
{
int JobTable::nextJobId = 0;

void JobTable::addJob (const std::shared_ptr<Job>& job)
{
    job->jobId = nextJobId++;
    const std::lock_guard<std::mutex> lock (jobsLock);
    jobs.emplace (job->jobId, job);
}

bool JobTable::isProductInProgress (juce::int64 productId) const
{
    return findJobByProduct (productId) != nullptr;
}

bool JobTable::hasJobs() const
{
    const std::lock_guard<std::mutex> lock (jobsLock);
    return ! jobs.empty();
}

std::shared_ptr<Job> JobTable::findJobByProduct (juce::int64 productId) const
{
    const std::lock_guard<std::mutex> lock (jobsLock);
    for (const auto& [id, job] : jobs)
        if (job->productId == productId)
            return job;
    return nullptr;
}

bool JobTable::removeJob (int jobId)
{
    const std::lock_guard<std::mutex> lock (jobsLock);
    return removeJobLocked (jobId);
}

bool JobTable::removeJobLocked (int jobId)
{
    const bool removed = jobs.erase (jobId) > 0;
    if (removed && jobs.empty())
        jobsEmpty.notify_all();
    return removed;
}

std::vector<std::shared_ptr<Job>> JobTable::snapshot() const
{
    const std::lock_guard<std::mutex> lock (jobsLock);
    return snapshotLocked();
}

std::vector<std::shared_ptr<Job>> JobTable::snapshotLocked() const
{
    std::vector<std::shared_ptr<Job>> result;
    result.reserve (jobs.size());
    for (const auto& [id, job] : jobs)
        result.push_back (job);
    return result;
}
} // namespace varno::products
