#include "products/ProductOperations.h"

#include "products/JobFiles.h"
#include "products/StagingFolders.h"

#include <juce_events/juce_events.h>
#include <spdlog/spdlog.h>

#include <system_error>
#include <thread>

namespace varno::products
{
namespace
{
ProductHooks withDefaults (ProductHooks hooks)
{
    if (! hooks.bytesFreeOnVolume)
        hooks.bytesFreeOnVolume = [] (const juce::File& folder) { return folder.getBytesFreeOnVolume(); };
    if (! hooks.quitApplication)
        hooks.quitApplication = [] { juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); }); };
    if (! hooks.revealToUser)
        hooks.revealToUser = [] (const juce::File& file) { file.revealToUser(); };
    if (hooks.runningVersion.isEmpty())
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            hooks.runningVersion = app->getApplicationVersion();
    return hooks;
}

/** How long `close` waits for workers that were told to stop. */
constexpr int closeWaitMs = 3000;
} // namespace

ProductOperations::ProductOperations (PageMessenger& messenger, AppSettings& appSettings, ProductHooks productHooks)
    : settings (appSettings), hooks (withDefaults (std::move (productHooks))), notifications (&messenger, table)
{
    removeLeftoverStagingFolders (settings.getLibraryFolders());
}

ProductOperations::~ProductOperations() = default;

juce::Array<juce::File> ProductOperations::installFolderChildren (const Job& job) const
{
    juce::Array<juce::File> result;
    // An update lands where the older version was, which may be another library folder.
    const auto installFolder = job.installFolder != juce::File() ? job.installFolder : settings.getInstallFolder();
    const auto& names = job.files;
    for (const auto& name : names)
        if (const auto file = safeChild (installFolder, name); file != juce::File())
            result.add (file);
    return result;
}

bool ProductOperations::startJobWorker (const std::shared_ptr<Job>& job, Pipeline pipeline)
{
    // Under the table's lock, so that quitting (which sets `shuttingDown` and drops or stops the
    // jobs under the same lock) either sees this worker and stops it, or has begun before it and
    // nothing starts.
    const std::lock_guard<std::mutex> tableLock (table.jobsLock);
    if (table.shuttingDown || table.jobs.count (job->jobId) == 0)
    {
        // Such a job is dropped, its files kept, as quitting drops the paused jobs.
        table.removeJobLocked (job->jobId);
        spdlog::info ("Not starting {}: the application is quitting", job->name.toStdString());
        return false;
    }

    job->pipeline = std::move (pipeline);
    job->workerActive = true;
    {
        const std::lock_guard<std::mutex> lock (workersLock);
        ++runningWorkers;
    }
    try
    {
        std::thread (
            [self = shared_from_this(), job]
            {
                juce::String result;
                try
                {
                    result = job->pipeline (*job);
                }
                catch (const std::exception& e)
                {
                    result = juce::String::fromUTF8 (e.what());
                }
                catch (...)
                {
                    result = "Unknown error";
                }
                job->error = result;
                juce::MessageManager::callAsync ([self, job] { self->onJobFinished (job); });
                self->workerEnded();
            })
            .detach();
    }
    catch (const std::system_error& e)
    {
        job->workerActive = false;
        workerEnded();
        spdlog::error ("Cannot start the worker of {}: {}", job->name.toStdString(), e.what());
        throw std::runtime_error (e.what());
    }
    return true;
}

void ProductOperations::workerEnded()
{
    const std::lock_guard<std::mutex> lock (workersLock);
    if (--runningWorkers == 0)
        workersDone.notify_all();
}

void ProductOperations::onJobFinished (const std::shared_ptr<Job>& job)
{
    job->workerActive = false;
    if (closed)
        return;

    const bool staysPaused =
        job->paused && ! job->cancelled && job->getStatus() != JobStatus::Installing && ! table.shuttingDown;
    if (staysPaused)
    {
        if (job->cancelPending)
        {
            job->cancelPending = job->resumePending = false;
            discardJob (job);
            return;
        }
        if (job->resumePending)
        {
            job->resumePending = false;
            try
            {
                restartJob (job);
            }
            catch (const std::exception& e)
            {
                notifications.notifyUnknownError (juce::String ("JSON: clientResume: ") + e.what());
            }
        }
        notifications.sendDownloadData();
        return;
    }

    job->cancelPending = job->resumePending = false;
    if (job->error.isNotEmpty())
        notifications.notifyError (job->productId, job->name, job->error, job->operation, job->replacesInstalled);
    else if (! job->stopRequested)
        notifications.notifySuccess (job->productId, job->name, job->operation, installFolderChildren (*job),
                                     job->replacesInstalled);

    const std::lock_guard<std::mutex> lock (table.jobsLock);
    table.removeJobLocked (job->jobId);
    notifications.sendDownloadDataLocked();
}

void ProductOperations::pauseProduct (juce::int64 productId)
{
    const auto job = table.findJobByProduct (productId);
    if (job == nullptr || job->cancelled)
        return;
    spdlog::info ("Pausing {}", job->name.toStdString());
    job->resumePending = false;
    job->paused = true;
    job->stopRequested = true;
}

void ProductOperations::resumeProduct (juce::int64 productId)
{
    if (table.shuttingDown)
        return;
    const auto job = table.findJobByProduct (productId);
    if (job == nullptr)
    {
        spdlog::error ("Cannot resume download: product {} not found ", productId);
        return;
    }
    spdlog::info ("Resuming {}", job->name.toStdString());
    if (job->workerActive)
    {
        // A worker still runs: it either has not seen a pause yet (then it simply goes on) or is
        // ending after one (then the job restarts once that end has been handled).
        if (job->paused)
            job->resumePending = true;
        else if (! job->stopRequested)
            return;
        job->cancelPending = false;
        return;
    }
    restartJob (job);
}

void ProductOperations::restartJob (const std::shared_ptr<Job>& job)
{
    job->tempFiles.clear();
    job->stopRequested = false;
    job->paused = false;
    try
    {
        startJobWorker (job, job->pipeline);
    }
    catch (...)
    {
        job->paused = true;
        job->stopRequested = true;
        throw;
    }
}

void ProductOperations::cancelProduct (juce::int64 productId)
{
    const auto job = table.findJobByProduct (productId);
    if (job == nullptr)
        return;
    spdlog::info ("Canceling {}", job->name.toStdString());
    if (! job->paused)
    {
        job->cancelled = true;
        job->stopRequested = true;
        return;
    }
    if (job->workerActive)
    {
        job->resumePending = false;
        job->cancelPending = true;
        return;
    }
    discardJob (job);
}

void ProductOperations::discardJob (const std::shared_ptr<Job>& job)
{
    // A paused sound-bank job may keep its staging folder; everything else it keeps lies in the
    // temporary folder, and nothing elsewhere is deleted as one of its files.
    const auto staging =
        job->installFolder != juce::File() ? stagingFolderOf (job->installFolder, job->productId) : juce::File();
    juce::Array<juce::File> temporary;
    for (const auto& file : job->tempFiles)
    {
        if (staging != juce::File() && file == staging)
            removeStagingFolder (file);
        else
            temporary.add (file);
    }
    deleteTemporaryFiles (temporary, temporaryFolder());
    job->tempFiles.clear();
    const std::lock_guard<std::mutex> lock (table.jobsLock);
    table.removeJobLocked (job->jobId);
    notifications.sendDownloadDataLocked();
}

void ProductOperations::stopAllJobs (bool keepTempFiles)
{
    std::unique_lock<std::mutex> lock (table.jobsLock);
    table.shuttingDown = true;
    table.keepTempFolder = keepTempFiles;

    for (auto it = table.jobs.begin(); it != table.jobs.end();)
    {
        // A paused job without a worker has nothing left to stop; its files stay on disk.
        if (it->second->paused && ! it->second->workerActive)
            it = table.jobs.erase (it);
        else
            ++it;
    }
    for (const auto& [id, job] : table.jobs)
    {
        job->paused = keepTempFiles && ! job->cancelled;
        job->stopRequested = true;
    }
    table.jobsEmpty.wait (lock, [this] { return table.jobs.empty(); });
}

void ProductOperations::close()
{
    if (closed)
        return;
    closed = true;
    notifications.setMessenger (nullptr);
    {
        const std::lock_guard<std::mutex> lock (table.jobsLock);
        table.shuttingDown = true;
        for (const auto& [id, job] : table.jobs)
        {
            job->paused = table.keepTempFolder.load();
            job->stopRequested = true;
        }
    }
    {
        std::unique_lock<std::mutex> lock (workersLock);
        workersDone.wait_for (lock, std::chrono::milliseconds (closeWaitMs), [this] { return runningWorkers == 0; });
    }
    if (! table.keepTempFolder)
        temporaryFolder().deleteRecursively();

    // Nothing reports a job from now on: the table empties, so that a quitting thread still
    // waiting in stopAllJobs returns.
    const std::lock_guard<std::mutex> lock (table.jobsLock);
    table.jobs.clear();
    table.jobsEmpty.notify_all();
}
} // namespace varno::products
