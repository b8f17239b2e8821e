/*
 * Carries out one job's life transitions and names its stage numbers. Each transition takes the
 * state's lock, checks the current life, and then either moves it (setting or clearing the stop
 * flag the worker watches) or leaves it alone. startWorker opens a worker's run; pause, cancel,
 * resume and stopForQuitting act during it; workerEnded closes it and tells the message thread
 * what follows.
 */
#include "products/JobState.h"

namespace varno::products
{
// Numbers outside 0 to 6, such as 7 or -1, fall to the default and give an empty string.
juce::String statusText (int status)
{
    switch (status)
    {
        case 0: return "Preparing Install";
        case 1: return "Downloading";
        case 2: return "Extracting";
        case 3: return "Installing";
        case 4: return "Checking Integrity";
        case 5: return "Queuing for HD";
        case 6: return "Patching";
        default: return {};
    }
}

void JobState::leavePatchRoute()
{
    route = InstallRoute::undecided;
    enterStage (JobStatus::PreparingInstall);
}

void JobState::fallBackToArchive()
{
    route = InstallRoute::fullArchive;
    enterStage (JobStatus::PreparingInstall);
}

bool JobState::pausing (JobLife life)
{
    return life == JobLife::pausing || life == JobLife::pausingThenResume || life == JobLife::pausingThenCancel;
}

JobLife JobState::getLife() const
{
    const MutexLock held (lock);
    return life;
}

// Only created or paused may start, so a second start while a worker runs answers false. Clearing
// the stop lets a resumed job run, since its pause left the flag set.
bool JobState::startWorker()
{
    const MutexLock held (lock);
    if (life != JobLife::created && life != JobLife::paused)
        return false;
    life = JobLife::running;
    stop = false;
    return true;
}

void JobState::workerNotStarted (JobLife before)
{
    const MutexLock held (lock);
    if (life != JobLife::running || (before != JobLife::created && before != JobLife::paused))
        return;
    life = before;
    stop = before == JobLife::paused;
}

// Cancelling is not accepted, so a cancelled job never turns into a paused one. From
// pausingThenResume it drops the pending restart.
bool JobState::pause()
{
    const MutexLock held (lock);
    if (life != JobLife::running && life != JobLife::pausingThenResume && life != JobLife::pausing)
        return false;
    life = JobLife::pausing;
    stop = true;
    return true;
}

// A paused job has no worker, so the caller must start one. A job still pausing only has its end
// turned into a restart, even over a pending cancel.
JobState::Resume JobState::resume()
{
    const MutexLock held (lock);
    if (life == JobLife::paused)
        return Resume::restartNow;
    if (life == JobLife::pausing || life == JobLife::pausingThenCancel)
        life = JobLife::pausingThenResume;
    return Resume::nothing;
}

JobState::Cancel JobState::cancel()
{
    const MutexLock held (lock);
    switch (life)
    {
        case JobLife::running:
            life = JobLife::cancelling;
            stop = true;
            break;
        case JobLife::pausing:
        case JobLife::pausingThenResume: life = JobLife::pausingThenCancel; break;
        case JobLife::paused: return Cancel::discardNow;
        case JobLife::created:
        case JobLife::pausingThenCancel:
        case JobLife::cancelling:
        case JobLife::ended:
        case JobLife::endedKeepingFiles: break;
    }
    return Cancel::nothing;
}

// A cancelling job is not moved, so it keeps deleting its files. Created and paused jobs get no
// stop, because the flag is set only for the two stopping lives.
void JobState::stopForQuitting (bool keepFiles)
{
    const MutexLock held (lock);
    if (life == JobLife::running || pausing (life))
        life = keepFiles ? JobLife::pausing : JobLife::cancelling;
    if (life == JobLife::pausing || life == JobLife::cancelling)
        stop = true;
}

// Example: start, pause, resume, then workerEnded(false) at Downloading answers restart and leaves
// the life paused, which the restart's startWorker accepts. A pause at Installing, or any end
// while quitting, is reported instead; it becomes endedKeepingFiles, so isPaused still says the
// files stay.
WorkerEnd JobState::workerEnded (bool quitting)
{
    const MutexLock held (lock);
    if (pausing (life) && ! quitting && getStatus() != JobStatus::Installing)
    {
        const auto was = life;
        life = JobLife::paused;
        if (was == JobLife::pausingThenResume)
            return WorkerEnd::restart;
        if (was == JobLife::pausingThenCancel)
            return WorkerEnd::discard;
        return WorkerEnd::stayPaused;
    }
    life = pausing (life) ? JobLife::endedKeepingFiles : JobLife::ended;
    return WorkerEnd::report;
}

void JobState::drop()
{
    const MutexLock held (lock);
    life = JobLife::ended;
}

bool JobState::hasWorker() const
{
    const MutexLock held (lock);
    return life == JobLife::running || life == JobLife::cancelling || pausing (life);
}

bool JobState::isPaused() const
{
    const MutexLock held (lock);
    return life == JobLife::paused || life == JobLife::endedKeepingFiles || pausing (life);
}
} // namespace varno::products
