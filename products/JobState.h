#pragma once

#include "base/ThreadSafety.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace varno::products
{
/** The stage a job's worker is in. The values are the page's status numbers, which it is told
    through their status texts. */
enum class JobStatus : int
{
    PreparingInstall = 0,
    Downloading = 1,
    Extracting = 2,
    Installing = 3,
    CheckingIntegrity = 4,
    QueuingForHD = 5,
    Patching = 6
};

/** The text the page shows for a status number ("Preparing Install", "Downloading", ...); empty
    for a number outside the enumeration. */
juce::String statusText (int status);

/** Where a job stands towards its worker and the page. */
enum class JobLife
{
    created,           ///< in the table, no worker has run it yet
    running,           ///< a worker runs it
    pausing,           ///< its worker was told to stop and keep what it wrote
    pausingThenResume, ///< as pausing; the job runs again once that worker has ended
    pausingThenCancel, ///< as pausing; the job is discarded once that worker has ended
    cancelling,        ///< its worker was told to stop and delete what it wrote
    paused,            ///< no worker; its files are kept until it is resumed or cancelled
    ended,             ///< its worker ended and it was reported, or it was dropped
    endedKeepingFiles  ///< its worker stopped for a pause it could not stay in (quitting, or an
                       ///< installer that ran): reported, its files kept
};

/** What the message thread does with a job whose worker has ended (`JobState::workerEnded`). */
enum class WorkerEnd
{
    report,     ///< report the outcome to the page and remove the job
    stayPaused, ///< keep the job in the table as paused
    restart,    ///< a resume came while the worker was ending: start a worker again
    discard     ///< a cancel came while the worker was ending: delete its files and remove it
};

/** The route of a sound-bank install: untried patches, an update by patches under way (a resumed
    job carries on with them), or the full archive once the patches failed. */
enum class InstallRoute
{
    undecided,
    byPatches,
    fullArchive
};

/** The life of one job in one place: its stage, whether a worker runs it, and what was asked of
    it (a pause, a cancel, a resume while it was pausing). Every change is a named transition that
    checks it is allowed where it stands; one that is not leaves the state as it was and answers
    false (or, for `resume` and `cancel`, what is left to do).

    Threads: the life transitions run on the message thread and, while quitting, on the quitting
    thread; they are serialised by the state's own lock. The stage and the install route are the
    worker's: it alone changes them while it runs. Everything may be read from any thread. */
class JobState
{
public:
    // The stage, worker thread.

    JobStatus getStatus() const { return static_cast<JobStatus> (status.load()); }
    /** The page's status number of the stage. */
    int statusNumber() const { return status.load(); }
    /** The worker enters a stage (also one before the current: a resumed job, or an update by
        patches that falls back to the full archive, starts its stages again). */
    void enterStage (JobStatus stage) { status.store (static_cast<int> (stage)); }

    InstallRoute getRoute() const { return route.load(); }
    /** An update by patches begins (or carries on after a resume). */
    void takePatchRoute() { route = InstallRoute::byPatches; }
    /** The patches no longer apply to what is installed: the job decides again from its start. */
    void leavePatchRoute();
    /** The patches failed: the job installs the full archive from now on, from its start. */
    void fallBackToArchive();
    /** The update by patches went through. */
    void patchRouteDone() { route = InstallRoute::undecided; }

    // The life, message thread (and the quitting thread).

    JobLife getLife() const;

    /** created or paused -> running; clears the stop. False anywhere else. */
    bool startWorker();
    /** running -> back to where it was before `startWorker` (created or paused), for a worker
        whose thread could not be started. */
    void workerNotStarted (JobLife before);
    /** running -> pausing, pausingThenResume -> pausing: the worker stops and keeps its files.
        False anywhere else (a cancelled job is never turned into a paused one). */
    bool pause();

    /** What a resume asks of the caller. */
    enum class Resume
    {
        nothing,   ///< the job runs, or its pending end is taken care of
        restartNow ///< a paused job without worker: the caller starts its worker
    };
    /** pausing or pausingThenCancel -> pausingThenResume; paused answers restartNow (the caller
        then starts a worker); anything else is left alone. */
    Resume resume();

    /** What a cancel asks of the caller. */
    enum class Cancel
    {
        nothing,   ///< the worker stops and deletes what it wrote, or will be discarded once ended
        discardNow ///< a paused job without worker: the caller deletes its files and removes it
    };
    /** running -> cancelling; pausing or pausingThenResume -> pausingThenCancel; paused answers
        discardNow. */
    Cancel cancel();

    /** Quitting: a job with a worker is stopped, keeping its files when `keepFiles` (-> pausing)
        unless it was being cancelled, else deleting them (-> cancelling). A job without a worker is
        left as it is (the table drops a paused one). */
    void stopForQuitting (bool keepFiles);

    /** The worker has ended, message thread. `quitting`: the application is quitting (nothing
        stays paused then). A job that was pausing stays paused, or restarts or is discarded as was
        asked meanwhile; one that was installing is reported, as are all others (-> ended). */
    WorkerEnd workerEnded (bool quitting);

    /** The job leaves the table without a worker (cancelled while paused, dropped by quitting). */
    void drop();

    // Questions, any thread.

    /** A worker runs the job (from `startWorker` until the message thread handled its end). */
    bool hasWorker() const;
    /** The page shows the job as paused: it is paused, or its worker is stopping for a pause. */
    bool isPaused() const;
    /** The worker was told to stop. */
    bool stopRequested() const { return stop.load(); }
    /** The flag the services a worker calls watch; set by the transitions that stop the worker. */
    std::atomic<bool>& stopFlag() { return stop; }
    const std::atomic<bool>& stopFlag() const { return stop; }

private:
    static bool pausing (JobLife life);

    std::atomic<int> status{ 0 };
    std::atomic<InstallRoute> route{ InstallRoute::undecided };
    std::atomic<bool> stop{ false };

    mutable Mutex lock;
    JobLife life TAVIK_GUARDED_BY (lock) = JobLife::created;
};
} // namespace varno::products
