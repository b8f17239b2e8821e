#pragma once

#include "base/ThreadSafety.h"
#include "products/JobTable.h"
#include "products/Notifications.h"
#include "products/SoundBankPipeline.h"

#include <condition_variable>
#include <functional>
#include <memory>

namespace varno::products
{
/** Runs the jobs: the job table, one detached worker thread per running job, the extraction slot,
    pause, resume and cancel, and quitting.

    A worker runs the job's pipeline, stores its result in the job's `error` and posts the end to
    the message thread (`onJobFinished`), which reports the job and removes it, or keeps it when it
    ended paused. The job's life goes through `JobState`'s transitions only.

    Threads: message thread, except `stopAllJobs` (any thread but the message thread) and the
    questions (`hasJobs`, `getTable`, any thread). */
class JobRunner
{
public:
    /** The pipeline a worker runs: returns the job's result text (empty for success or a stop). */
    using Pipeline = std::function<juce::String (Job&)>;

    /** `keepAlive` gives what a worker holds until it has ended and its end has been handled, so
        that the runner, its owner and the pipelines outlive every worker. The runner tells the
        page through `messenger` (none: nothing is sent) and reads the folders from `settings`,
        which must outlive it. */
    JobRunner (PageMessenger* messenger, const AppSettings& settings, std::function<std::shared_ptr<void>()> keepAlive);

    const JobTable& getTable() const { return table; }
    JobTable& getTable() { return table; }
    Notifications& getNotifications() { return notifications; }
    ExtractionSlot& extractionSlot() { return slot; }

    /** True while the job table holds a running or paused job. Any thread. */
    bool hasJobs() const { return table.hasJobs(); }
    /** Quitting has begun (`stopAllJobs` or `close`). Any thread. */
    bool isQuitting() const { return table.isQuitting(); }

    /** Enters a new job and starts its worker; a job whose worker cannot start leaves the table
        again before the error reaches the caller (std::runtime_error with the system's reason). */
    void addAndStart (const std::shared_ptr<Job>& job, Pipeline pipeline);

    /** Starts a detached thread that runs `pipeline` on the job, stores its result in `error` and
        posts `onJobFinished` to the message thread, and returns true. Once quitting has begun, or
        when the job is no longer in the table, starts nothing, removes the job from the table (its
        files stay) and returns false: no worker ever starts after `stopAllJobs` has stopped the
        others. The job must be new or paused (`JobState::startWorker`). Throws std::runtime_error
        with the system's reason when no thread can be started (the job is then left as it was). */
    bool startJobWorker (const std::shared_ptr<Job>& job, Pipeline pipeline);

    /** Handles the end of a job's worker: a job that ended paused stays in the table (unless it
        was installing or quitting has begun); any other is reported (an error, or a success unless
        it was stopped) and removed. Then the jobs' state is sent to the page. */
    void onJobFinished (const std::shared_ptr<Job>& job);

    /** Pauses the oldest job of the product: it stops as soon as it can, keeps its temporary files
        and stays in the table. Nothing happens when the product has no job. */
    void pauseProduct (juce::int64 productId);

    /** Runs the oldest job of the product again from where it stopped. When its worker is still
        ending after a pause, the job restarts as soon as that worker has ended, so one job never
        has two workers. Logs an error when the product has no job; does nothing once quitting has
        begun. Throws std::runtime_error when no thread can be started (the job then stays
        paused). */
    void resumeProduct (juce::int64 productId);

    /** Cancels the oldest job of the product: a running job stops and deletes what it had written;
        a paused job's temporary files are deleted and it leaves the table at once, or, when its
        worker is still ending, as soon as that worker has ended. */
    void cancelProduct (juce::int64 productId);

    /** Pauses every running job as `pauseProduct` pauses one; returns how many were asked to. */
    int pauseAll();

    /** Runs every paused job again as `resumeProduct` does (not one whose cancel is pending);
        returns how many. Nothing once quitting has begun. Throws std::runtime_error when no thread
        can be started (that job stays paused, the later ones are not resumed). */
    int resumeAll();

    /** Sends the state of every job in the table to the page. */
    void sendJobStates();

    /** Stops every job, as paused when `keepTempFiles` (their temporary files stay on disk and
        the temporary folder outlives the session), drops the paused ones and returns once the job
        table is empty. From then on no new job starts. Any thread but the message thread, which
        must keep running (it reports the stopped jobs). */
    void stopAllJobs (bool keepTempFiles) { table.quitAndWait (keepTempFiles); }

    /** The page is going away: stops what still runs (as paused when quitting kept the temporary
        files), sends nothing more, waits briefly for the workers, deletes the temporary
        download folder unless it is kept, and empties the job table (a `stopAllJobs` still waiting
        then returns). A worker still running afterwards keeps the runner alive. Once. */
    void close();

    /** Whether a worker thread is still running, one that `close` gave up on included. Any thread. */
    bool hasRunningWorkers() const;

    /** The children of the folder the job installed into (the default library folder when it chose
        none) named by its files; names that could reach outside it are left out. */
    juce::Array<juce::File> installFolderChildren (const Job& job) const;

private:
    /** Removes a job whose worker is not running, deleting its temporary files, and sends the
        jobs' state. */
    void discardJob (const std::shared_ptr<Job>& job);

    /** Starts a paused job's pipeline again. The job has no running worker. */
    void restartJob (const std::shared_ptr<Job>& job);

    void workerEnded();

    const AppSettings& settings;
    std::function<std::shared_ptr<void>()> keepAlive;
    JobTable table;
    Notifications notifications;
    ExtractionSlot slot;
    bool closed = false; // message thread

    mutable Mutex workersLock;
    std::condition_variable_any workersDone;
    int runningWorkers TAVIK_GUARDED_BY (workersLock) = 0;
};
} // namespace varno::products
