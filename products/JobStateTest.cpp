/*
 * Tests the job state machine by replaying sequences of calls on a fresh JobState and checking
 * where it lands. It covers the life and the three questions, what a worker's end asks for, the
 * caller's part for a paused job, quitting, and the install route.
 */
#include "products/JobState.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace varno::products
{
namespace
{
using Step = std::function<void (JobState&)>;

// Each step discards its call's answer, so a refused transition shows only in the state it leaves
// behind.
const Step start = [] (JobState& s) { s.startWorker(); };
const Step pause = [] (JobState& s) { s.pause(); };
const Step cancel = [] (JobState& s) { s.cancel(); };
const Step resume = [] (JobState& s) { s.resume(); };
const Step ended = [] (JobState& s) { s.workerEnded (false); };

// One row holds the steps from a new state and the expected life, isPaused, stopRequested and
// hasWorker.
struct Case
{
    const char* name;
    std::vector<Step> steps;
    JobLife life;
    bool paused, stop, worker;
};
} // namespace

// Every way a job's life can go, from the page's calls and its worker's end.
TEST (JobState, TransitionsLeadWhereTheyShould)
{
    // For example, start, pause, ended lands in paused with the stop still set, because
    // workerEnded does not clear it; only the next startWorker does, as the resumed row shows. A
    // pause from created is refused and leaves everything clear.
    const Case cases[] = {
        { "new", {}, JobLife::created, false, false, false },
        { "running", { start }, JobLife::running, false, false, true },
        { "pausing", { start, pause }, JobLife::pausing, true, true, true },
        { "paused", { start, pause, ended }, JobLife::paused, true, true, false },
        { "resumed", { start, pause, ended, start }, JobLife::running, false, false, true },
        { "resume while pausing", { start, pause, resume }, JobLife::pausingThenResume, true, true, true },
        { "pause again after that resume", { start, pause, resume, pause }, JobLife::pausing, true, true, true },
        { "cancel while pausing", { start, pause, cancel }, JobLife::pausingThenCancel, true, true, true },
        { "resume after that cancel", { start, pause, cancel, resume }, JobLife::pausingThenResume, true, true, true },
        { "cancelling", { start, cancel }, JobLife::cancelling, false, true, true },
        // A cancelled job is never turned into a paused one, and a resume does not undo the cancel.
        { "pause while cancelling", { start, cancel, pause }, JobLife::cancelling, false, true, true },
        { "resume while cancelling", { start, cancel, resume }, JobLife::cancelling, false, true, true },
        { "cancelled job ended", { start, cancel, ended }, JobLife::ended, false, true, false },
        { "finished job", { start, ended }, JobLife::ended, false, false, false },
        // One worker at a time.
        { "second start while running", { start, start }, JobLife::running, false, false, true },
        { "pause before any worker", { pause }, JobLife::created, false, false, false },
    };
    for (const auto& c : cases)
    {
        // SCOPED_TRACE adds the row's name to every failed expectation, so a failure names its
        // sequence.
        SCOPED_TRACE (c.name);
        JobState state;
        for (const auto& step : c.steps)
            step (state);
        EXPECT_EQ (state.getLife(), c.life);
        EXPECT_EQ (state.isPaused(), c.paused);
        EXPECT_EQ (state.stopRequested(), c.stop);
        EXPECT_EQ (state.hasWorker(), c.worker);
    }
}

TEST (JobState, TheEndOfAWorkerSaysWhatIsLeftToDo)
{
    struct EndCase
    {
        const char* name;
        std::vector<Step> steps;
        bool quitting;
        JobStatus stage;
        WorkerEnd end;
    };
    // The stage is entered before the steps because workerEnded reads it: at Installing, a pausing
    // end turns into report instead of stayPaused.
    const EndCase cases[] = {
        { "finished", { start }, false, JobStatus::Extracting, WorkerEnd::report },
        { "paused", { start, pause }, false, JobStatus::Downloading, WorkerEnd::stayPaused },
        { "resumed meanwhile", { start, pause, resume }, false, JobStatus::Downloading, WorkerEnd::restart },
        { "cancelled meanwhile", { start, pause, cancel }, false, JobStatus::Downloading, WorkerEnd::discard },
        // An installer that ran cannot be paused; quitting keeps no job.
        { "paused while installing", { start, pause }, false, JobStatus::Installing, WorkerEnd::report },
        { "paused while quitting", { start, pause }, true, JobStatus::Downloading, WorkerEnd::report },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        JobState state;
        state.enterStage (c.stage);
        for (const auto& step : c.steps)
            step (state);
        EXPECT_EQ (state.workerEnded (c.quitting), c.end);
    }
}

// After the pause the job has no worker. resume and cancel only tell the caller what to do and
// leave the life paused, which is why startWorker succeeds afterwards.
TEST (JobState, APausedJobIsResumedOrDiscardedByTheCaller)
{
    JobState state;
    state.startWorker();
    state.pause();
    state.workerEnded (false);
    EXPECT_EQ (state.resume(), JobState::Resume::restartNow);
    EXPECT_EQ (state.cancel(), JobState::Cancel::discardNow);

    // A worker that could not be started leaves the job paused, still told to stop.
    ASSERT_TRUE (state.startWorker());
    // Since the given life is paused, workerNotStarted sets the stop flag again as it restores
    // that life.
    state.workerNotStarted (JobLife::paused);
    EXPECT_EQ (state.getLife(), JobLife::paused);
    EXPECT_TRUE (state.stopRequested());
}

TEST (JobState, QuittingStopsRunningJobsKeepingFilesOnlyWhenAsked)
{
    // The third job is cancelled first, to show that stopForQuitting(true) leaves a cancelling job
    // cancelling rather than pausing.
    JobState keeping, deleting, cancelled;
    for (auto* s : { &keeping, &deleting, &cancelled })
        s->startWorker();
    cancelled.cancel();
    keeping.stopForQuitting (true);
    deleting.stopForQuitting (false);
    cancelled.stopForQuitting (true);
    EXPECT_EQ (keeping.getLife(), JobLife::pausing);
    EXPECT_EQ (deleting.getLife(), JobLife::cancelling);
    EXPECT_EQ (cancelled.getLife(), JobLife::cancelling);
    for (auto* s : { &keeping, &deleting, &cancelled })
        EXPECT_TRUE (s->stopRequested());

    // Reported, and still known as stopped for a pause: its files stay.
    EXPECT_EQ (keeping.workerEnded (true), WorkerEnd::report);
    // workerEnded(true) moved the pausing job to endedKeepingFiles, which isPaused counts and
    // hasWorker does not.
    EXPECT_TRUE (keeping.isPaused());
    EXPECT_FALSE (keeping.hasWorker());
}

TEST (JobState, PatchRouteAndFallBack)
{
    JobState state;
    EXPECT_EQ (state.getRoute(), InstallRoute::undecided);
    state.takePatchRoute();
    state.enterStage (JobStatus::Patching);
    // Falling back sends the stage from Patching back to PreparingInstall and sets the route to
    // fullArchive.
    state.fallBackToArchive();
    EXPECT_EQ (state.getRoute(), InstallRoute::fullArchive);
    EXPECT_EQ (state.getStatus(), JobStatus::PreparingInstall);
}
} // namespace varno::products
