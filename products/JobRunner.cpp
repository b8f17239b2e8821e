/*
 * Runs each job's pipeline on its own detached thread and handles the thread's end on the message
 * thread. `addAndStart` enters the job in the table and calls `startJobWorker`. That call, inside
 * `table.startUnlessQuitting`, moves the job's state to a running worker, raises the worker count
 * and starts the thread. The thread stores the pipeline's result in `job->error`, posts
 * `onJobFinished`, and then lowers the count. `onJobFinished` asks `JobState` what the end means:
 * discard, restart, stay paused, or report and remove. `runningWorkers`, guarded by `workersLock`,
 * lets `close` wait for the threads.
 */
#include "products/JobRunner.h"

#include "products/JobFiles.h"
#include "products/StagingFolders.h"

#include <juce_events/juce_events.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <system_error>
#include <thread>

namespace varno::products
{
namespace
{
/** How long `close` waits for workers that were told to stop. */
constexpr std::chrono::milliseconds closeWait{ 3000 };
} // namespace

// When `whatWorkersHold` is empty, workers hold nothing. `notifications` reads the same table the
// runner owns.
JobRunner::JobRunner (PageMessenger* messenger, const AppSettings& appSettings,
                      std::function<std::shared_ptr<void>()> whatWorkersHold)
    : settings (appSettings), keepAlive (std::move (whatWorkersHold)), notifications (messenger, table)
{}

juce::Array<juce::File> JobRunner::installFolderChildren (const Job& job) const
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

void JobRunner::addAndStart (const std::shared_ptr<Job>& job, Pipeline pipeline)
{
    // The job enters the table first, because `startJobWorker` only starts a worker for a job the
    // table holds.
    table.addJob (job);
    try
    {
        startJobWorker (job, std::move (pipeline));
    }
    catch (...)
    {
        // Nothing would ever end a job without a worker: it leaves the table, and the page hears
        // of the failure through the command's error.
        discardJob (job);
        // The caller still gets the original exception after the job has left the table.
        throw;
    }
}

bool JobRunner::startJobWorker (const std::shared_ptr<Job>& job, Pipeline pipeline)
{
    // The lambda only records what happened. Logging and throwing come after `startUnlessQuitting`
    // has returned.
    std::optional<std::system_error> failure;
    bool refused = false;
    const bool inTable = table.startUnlessQuitting (*job,
                                                    [&]
                                                    {
                                                        // The life before the start is kept so that
                                                        // `workerNotStarted` can put it back if no thread
                                                        // can be made.
                                                        const auto before = job->state.getLife();
                                                        if (! job->state.startWorker())
                                                        {
                                                            refused = true; // it has a worker already, or has ended
                                                            return;
                                                        }
                                                        // The pipeline is stored on the job so that
                                                        // `restartJob` can run it again after a pause.
                                                        job->pipeline = std::move (pipeline);
                                                        {
                                                            const MutexLock held (workersLock);
                                                            // The count rises before the thread exists, so a
                                                            // waiting `close` cannot see zero while a worker is
                                                            // about to run. `workerEnded` lowers it on both the
                                                            // success path and the failure path.
                                                            ++runningWorkers;
                                                        }
                                                        try
                                                        {
                                                            // `alive` is copied into the posted callback as
                                                            // well, so the owner stays alive until
                                                            // `onJobFinished` has run, not just until the thread
                                                            // returns.
                                                            std::thread (
                                                                [alive = keepAlive ? keepAlive() : nullptr, this, job]
                                                                {
                                                                    juce::String result;
                                                                    try
                                                                    {
                                                                        // Every exception becomes the job's error text. A
                                                                        // throwing pipeline still ends as a reported error,
                                                                        // and nothing escapes the detached thread, where an
                                                                        // escaping exception would call `std::terminate`.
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
                                                                    juce::MessageManager::callAsync (
                                                                        [alive, this, job] { onJobFinished (job); });
                                                                    // The count drops only after the end has been
                                                                    // posted. A count of zero therefore means every end
                                                                    // is queued on the message thread.
                                                                    workerEnded();
                                                                })
                                                                .detach();
                                                        }
                                                        catch (const std::system_error& e)
                                                        {
                                                            // The job goes back to its earlier life. The
                                                            // `system_error` is rethrown below as a
                                                            // `std::runtime_error` with the same text.
                                                            job->state.workerNotStarted (before);
                                                            workerEnded();
                                                            failure = e;
                                                        }
                                                    });
    if (! inTable)
    {
        // A job refused here is not started and gets no worker end.
        spdlog::info ("Not starting {}: the application is quitting", job->name.toStdString());
        return false;
    }
    if (refused)
        return false;
    if (failure.has_value())
    {
        spdlog::error ("Cannot start the worker of {}: {}", job->name.toStdString(), failure->what());
        throw std::runtime_error (failure->what());
    }
    return true;
}

void JobRunner::workerEnded()
{
    const MutexLock held (workersLock);
    // Waiters wake only when the last worker ends. The predicate in `close` checks the count
    // itself.
    if (--runningWorkers == 0)
        workersDone.notify_all();
}

bool JobRunner::hasRunningWorkers() const
{
    const MutexLock held (workersLock);
    return runningWorkers != 0;
}

void JobRunner::onJobFinished (const std::shared_ptr<Job>& job)
{
    // After `close`, the end only settles the state, with true passed as the quitting flag.
    // Nothing is reported, restarted or removed.
    if (closed)
    {
        job->state.workerEnded (true);
        return;
    }

    switch (job->state.workerEnded (table.isQuitting()))
    {
        case WorkerEnd::discard: discardJob (job); return;
        case WorkerEnd::restart:
            // A restart that fails to get a thread is reported as an unknown error. The job states
            // are sent either way.
            try
            {
                restartJob (job);
            }
            catch (const std::exception& e)
            {
                notifications.notifyUnknownError (juce::String ("JSON: clientResume: ") + e.what());
            }
            sendJobStates();
            return;
        case WorkerEnd::stayPaused: sendJobStates(); return;
        case WorkerEnd::report: break;
    }

    // An error wins over everything else. A job that ended with no error and a stop request is
    // removed without a success notice.
    if (job->error.isNotEmpty())
        notifications.notifyError (job->productId, job->name, job->error, job->operation, job->replacesInstalled,
                                   job->damagedContainers);
    else if (! job->stopRequested())
        notifications.notifySuccess (job->productId, job->name, job->operation, installFolderChildren (*job),
                                     job->replacesInstalled);

    // The callback sends the jobs that remain after the removal.
    table.removeJob (job->jobId, [this] (const JobTable::Jobs& rest) { notifications.sendDownloadData (rest); });
}

void JobRunner::sendJobStates()
{
    notifications.sendDownloadData();
}

void JobRunner::pauseProduct (juce::int64 productId)
{
    const auto job = table.findJobByProduct (productId);
    // A product with no job is ignored without a log, unlike in `resumeProduct`.
    if (job == nullptr)
        return;
    // `pause` returns false when there is nothing to pause, so only a real change is logged.
    if (job->state.pause())
        spdlog::info ("Pausing {}", job->name.toStdString());
}

void JobRunner::resumeProduct (juce::int64 productId)
{
    // Nothing restarts once quitting has begun, because the table would refuse the worker anyway.
    if (table.isQuitting())
        return;
    const auto job = table.findJobByProduct (productId);
    if (job == nullptr)
    {
        spdlog::error ("Cannot resume download: product {} not found ", productId);
        return;
    }
    spdlog::info ("Resuming {}", job->name.toStdString());
    // A worker that still runs either has not seen a pause yet (then it simply goes on) or is
    // ending after one (then the job restarts once that end has been handled).
    if (job->state.resume() == JobState::Resume::restartNow)
        restartJob (job);
}

int JobRunner::pauseAll()
{
    int paused = 0;
    for (const auto& job : table.snapshot())
        if (job->state.pause())
        {
            spdlog::info ("Pausing {}", job->name.toStdString());
            ++paused;
        }
    return paused;
}

int JobRunner::resumeAll()
{
    if (table.isQuitting())
        return 0;
    int resumed = 0;
    for (const auto& job : table.snapshot())
    {
        const auto life = job->state.getLife();
        // Only paused or pausing jobs count. A pausing job is counted, but it restarts only once
        // its worker's end has been handled.
        if (life != JobLife::paused && life != JobLife::pausing)
            continue;
        spdlog::info ("Resuming {}", job->name.toStdString());
        // An exception here leaves this loop, so the later jobs are not resumed.
        if (job->state.resume() == JobState::Resume::restartNow)
            restartJob (job);
        ++resumed;
    }
    return resumed;
}

void JobRunner::restartJob (const std::shared_ptr<Job>& job)
{
    // Clears the list that paused stages filled (`endStoppedStage` appends to it) before the
    // pipeline runs again.
    job->tempFiles.clear();
    // The result is not checked: a false (quitting, or refused by the state) simply leaves no new
    // worker.
    startJobWorker (job, job->pipeline);
}

void JobRunner::cancelProduct (juce::int64 productId)
{
    const auto job = table.findJobByProduct (productId);
    if (job == nullptr)
        return;
    spdlog::info ("Canceling {}", job->name.toStdString());
    // `discardNow` comes only when no worker is running. Otherwise the worker's end reaches
    // `discardJob` through `onJobFinished`.
    if (job->state.cancel() == JobState::Cancel::discardNow)
        discardJob (job);
}

void JobRunner::discardJob (const std::shared_ptr<Job>& job)
{
    // A paused sound-bank job may keep its staging folder; everything else it keeps lies in the
    // temporary folder, and nothing elsewhere is deleted as one of its files.
    const auto staging =
        job->installFolder != juce::File() ? stagingFolderOf (job->installFolder, job->productId) : juce::File();
    juce::Array<juce::File> temporary;
    for (const auto& file : job->tempFiles)
    {
        // The staging folder lies in the install folder, not the temporary one, so
        // `deleteTemporaryFiles` would refuse it. It gets its own removal.
        if (staging != juce::File() && file == staging)
            removeStagingFolder (file);
        else
            temporary.add (file);
    }
    deleteTemporaryFiles (temporary, settings.getTmpFolder (true));
    if (job->useTorrent) // the transfer's other files, beside the archive that a pause kept
        deleteTorrentDownload (settings.getTmpFolder (true), job->productId, job->url);
    job->tempFiles.clear();
    // The state is dropped before removal, so the job that leaves the table has ended.
    job->state.drop();
    table.removeJob (job->jobId, [this] (const JobTable::Jobs& rest) { notifications.sendDownloadData (rest); });
}

void JobRunner::close()
{
    // `closed` is read and set only on the message thread, so a second call returns here.
    if (closed)
        return;
    closed = true;
    // The messenger is detached first, so jobs stopped by `stopAll` send nothing to the page that
    // is going away.
    notifications.setMessenger (nullptr);
    table.stopAll();
    {
        MutexLock held (workersLock);
        // Waits at most `closeWait` (3 seconds). Workers still running afterwards keep counting
        // down, and `hasRunningWorkers` reports them.
        held.waitFor (workersDone, closeWait, [this]() TAVIK_REQUIRES (workersLock) { return runningWorkers == 0; });
    }
    // A kept temporary folder keeps paused downloads for a later session.
    if (! table.keepsTemporaryFolder())
        settings.getTmpFolder (true).deleteRecursively();

    // Nothing reports a job from now on: the table empties, so that a quitting thread still
    // waiting in stopAllJobs returns.
    table.clear();
}
} // namespace varno::products
