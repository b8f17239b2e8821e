#include "products/ProductOperations.h"
#include "products/ProductsTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace varno::products
{
using testing::RecordingMessenger;
using varno::testing::runMessageLoopUntil;

namespace
{
/** A pipeline the test steers: it runs until released or stopped; on a pause it keeps its
    temporary file, on a cancel it deletes it, as the real pipelines do. `holdAfterStop` keeps a
    stopped worker from ending, like a service that takes a moment to notice. */
struct TestPipeline
{
    std::atomic<int> runs{ 0 }, running{ 0 }, mostAtOnce{ 0 };
    std::atomic<bool> release{ false }, holdAfterStop{ false };
    juce::String result;
    juce::File tempFile;

    ProductOperations::Pipeline get()
    {
        return [this] (Job& job)
        {
            ++runs;
            mostAtOnce = std::max (mostAtOnce.load(), ++running);
            job.state.enterStage (JobStatus::Downloading);
            while (! release && ! job.stopRequested())
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            while (holdAfterStop)
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            --running;
            if (job.stopRequested())
            {
                if (job.isPaused())
                    job.tempFiles.add (tempFile);
                else
                    tempFile.deleteFile();
                return juce::String();
            }
            return result;
        };
    }
};
} // namespace

class JobWorkersTest : public ::testing::Test
{
protected:
    JobWorkersTest()
    {
        // Temporary files live in the temporary folder: nothing elsewhere is ever deleted as one.
        pipeline.tempFile = settings.getTmpFolder (true).getChildFile ("Strings.rar");
        varno::testing::writeBytes (pipeline.tempFile, "partial");
    }

    ~JobWorkersTest() override
    {
        pipeline.release = true;
        pipeline.holdAfterStop = false;
        runMessageLoopUntil (
            [&]
            {
                for (const auto& job : ops->getJobTable().snapshot())
                    if (job->state.hasWorker())
                        return false;
                return true;
            },
            5000);
        // A worker still running when the test program ends would post its end to a message
        // queue the program is tearing down (the application refuses posts once it quits; a
        // test program never quits).
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! ops->getRunner().hasRunningWorkers(); }, 5000))
            << "a worker outlived its test";
    }

    std::shared_ptr<Job> start (juce::int64 productId, const juce::String& name = "Strings")
    {
        auto job = std::make_shared<Job>();
        job->productId = productId;
        job->name = name;
        job->kind = ProductKind::soundBank;
        job->files.add ("Strings.zyb");
        ops->getJobTable().addJob (job);
        ops->getRunner().startJobWorker (job, pipeline.get());
        return job;
    }

    bool waitFor (std::function<bool()> done) { return runMessageLoopUntil (std::move (done), 10000); }

    bool lastSaysEmpty() { return page.last() == R"(["setDownloadData", []])"; }

    varno::testing::ScratchFolder scratch;
    RecordingMessenger page;
    AppSettings settings{ nullptr };
    TestPipeline pipeline;
    std::shared_ptr<ProductOperations> ops = std::make_shared<ProductOperations> (page, settings);
};

TEST_F (JobWorkersTest, FinishedJobsAreReportedAndRemoved)
{
    pipeline.result = "Error while downloading x: CURL: failed";
    pipeline.release = true;
    start (42);
    ASSERT_TRUE (waitFor ([&] { return ! ops->hasJobs(); }));
    const auto messages = page.all();
    ASSERT_EQ (messages.size(), 2u);
    EXPECT_EQ (
        messages[0],
        R"(["notify", {"type": "installError", "error": "Error while downloading x: CURL: failed", "id_product": 42}])");
    EXPECT_EQ (messages[1], R"(["setDownloadData", []])");

    page.clear();
    pipeline.result = "";
    start (43);
    ASSERT_TRUE (waitFor ([&] { return ! ops->hasJobs(); }));
    const auto path = settings.getInstallFolder().getChildFile ("Strings.zyb");
    EXPECT_EQ (page.notifications(),
               std::vector<std::string>{ R"(["notify", {"type": "installSuccess", "id_product": 43, "path": ")"
                                         + testing::jsonText (path) + "\"}]" });
}

TEST_F (JobWorkersTest, PausedJobStaysAndResumesFromItsStatus)
{
    const auto job = start (42);
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 1; }));
    ops->getRunner().pauseProduct (42);
    ASSERT_TRUE (waitFor ([&] { return ! job->state.hasWorker(); }));
    EXPECT_TRUE (ops->hasJobs());
    EXPECT_EQ (
        page.last(),
        R"(["setDownloadData", [{"id_product": 42, "status": "Downloading", "paused": true, "progress": 0.0, "speed": 0.0}]])");
    EXPECT_TRUE (page.notifications().empty());
    EXPECT_EQ (job->tempFiles.size(), 1);

    pipeline.release = true;
    ops->getRunner().resumeProduct (42);
    ASSERT_TRUE (waitFor ([&] { return ! ops->hasJobs(); }));
    EXPECT_EQ (pipeline.runs, 2);
    ASSERT_EQ (page.notifications().size(), 1u);
    EXPECT_NE (page.notifications()[0].find ("installSuccess"), std::string::npos);
}

TEST_F (JobWorkersTest, CancellingARunningJobReportsNothing)
{
    start (42);
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 1; }));
    ops->getRunner().cancelProduct (42);
    ASSERT_TRUE (waitFor ([&] { return ! ops->hasJobs(); }));
    EXPECT_TRUE (page.notifications().empty());
    EXPECT_TRUE (lastSaysEmpty());
    EXPECT_FALSE (pipeline.tempFile.exists());
}

TEST_F (JobWorkersTest, CancellingAPausedJobDeletesItsFilesAtOnce)
{
    const auto job = start (42);
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 1; }));
    ops->getRunner().pauseProduct (42);
    ASSERT_TRUE (waitFor ([&] { return ! job->state.hasWorker(); }));
    ASSERT_TRUE (pipeline.tempFile.existsAsFile());

    ops->getRunner().cancelProduct (42);
    EXPECT_FALSE (ops->hasJobs());
    EXPECT_FALSE (pipeline.tempFile.exists());
    EXPECT_TRUE (lastSaysEmpty());
    EXPECT_TRUE (page.notifications().empty());
}

TEST_F (JobWorkersTest, PauseOnlyStopsTheOldestJobOfTheProduct)
{
    const auto first = start (42);
    const auto second = start (42);
    EXPECT_EQ (second->jobId, first->jobId + 1);
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 2; }));
    ops->getRunner().pauseProduct (42);
    EXPECT_TRUE (first->isPaused());
    EXPECT_FALSE (second->isPaused());
    EXPECT_FALSE (second->stopRequested());
}

TEST_F (JobWorkersTest, JobPausedWhileInstallingIsReported)
{
    pipeline.result = "";
    const auto job = start (42);
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 1; }));
    job->state.enterStage (JobStatus::Installing);
    ops->getRunner().pauseProduct (42);
    ASSERT_TRUE (waitFor ([&] { return ! ops->hasJobs(); }));
    EXPECT_TRUE (lastSaysEmpty());
}

// Resume and cancel that arrive while the paused worker is still ending wait for that end: one job
// never has two workers, and the files the ending worker keeps are the ones a cancel deletes.
TEST_F (JobWorkersTest, ResumeRightAfterPauseWaitsForTheEndingWorker)
{
    const auto job = start (42);
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 1; }));
    pipeline.holdAfterStop = true;
    ops->getRunner().pauseProduct (42);
    ops->getRunner().resumeProduct (42);
    EXPECT_EQ (pipeline.runs, 1);
    pipeline.holdAfterStop = false;
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 2; }));
    EXPECT_FALSE (job->isPaused());
    pipeline.release = true;
    ASSERT_TRUE (waitFor ([&] { return ! ops->hasJobs(); }));
    EXPECT_EQ (pipeline.mostAtOnce, 1);
}

TEST_F (JobWorkersTest, CancelRightAfterPauseDeletesWhatTheEndingWorkerKept)
{
    start (42);
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 1; }));
    pipeline.holdAfterStop = true;
    ops->getRunner().pauseProduct (42);
    ops->getRunner().cancelProduct (42);
    EXPECT_TRUE (ops->hasJobs());
    pipeline.holdAfterStop = false;
    ASSERT_TRUE (waitFor ([&] { return ! ops->hasJobs(); }));
    EXPECT_FALSE (pipeline.tempFile.exists());
    EXPECT_TRUE (page.notifications().empty());
    EXPECT_EQ (pipeline.runs, 1);
}

// Pause all reaches every running job; resume all brings back the paused ones but not one whose
// cancel came while its worker was still ending after the pause.
TEST_F (JobWorkersTest, PauseAllStopsEveryJobAndResumeAllLeavesACancelledOneGone)
{
    const auto strings = start (42, "Strings");
    const auto pads = start (43, "Pads");
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 2; }));
    EXPECT_EQ (ops->pauseAllJobs(), 2);
    ASSERT_TRUE (waitFor ([&] { return ! strings->state.hasWorker() && ! pads->state.hasWorker(); }));
    EXPECT_NE (page.last().find (R"("id_product": 42, "status": "Downloading", "paused": true)"), std::string::npos);
    EXPECT_NE (page.last().find (R"("id_product": 43, "status": "Downloading", "paused": true)"), std::string::npos);
    EXPECT_EQ (ops->pauseAllJobs(), 0) << "nothing runs any more";

    pipeline.holdAfterStop = true;
    EXPECT_EQ (ops->resumeAllJobs(), 2);
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 4; }));
    EXPECT_EQ (ops->pauseAllJobs(), 2);
    ops->getRunner().cancelProduct (43); // while its worker is still ending
    EXPECT_EQ (ops->resumeAllJobs(), 1);
    pipeline.release = true;
    pipeline.holdAfterStop = false;
    ASSERT_TRUE (waitFor ([&] { return ! ops->hasJobs(); }));
    EXPECT_EQ (pipeline.runs, 5);
    EXPECT_EQ (pipeline.mostAtOnce, 2);
    ASSERT_EQ (page.notifications().size(), 1u);
    EXPECT_NE (page.notifications()[0].find (R"("installSuccess", "id_product": 42)"), std::string::npos);
}

// A pause that arrives while a cancelled job is still ending must not keep the job as paused: its
// worker has already deleted the files a resume would need.
TEST_F (JobWorkersTest, PauseAfterCancelDoesNotBringTheJobBack)
{
    start (42);
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 1; }));
    pipeline.holdAfterStop = true;
    ops->getRunner().cancelProduct (42);
    ops->getRunner().pauseProduct (42);
    pipeline.holdAfterStop = false;
    ASSERT_TRUE (waitFor ([&] { return ! ops->hasJobs(); }));
    EXPECT_TRUE (page.notifications().empty());
    EXPECT_FALSE (pipeline.tempFile.exists());
}

TEST_F (JobWorkersTest, QuittingStopsRunningJobsAsPausedAndDropsPausedOnes)
{
    const auto pausedJob = start (41, "Piano");
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 1; }));
    ops->getRunner().pauseProduct (41);
    ASSERT_TRUE (waitFor ([&] { return ! pausedJob->state.hasWorker(); }));
    const auto running = start (42);
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 2; }));

    std::atomic<bool> stopped{ false };
    std::thread quitter (
        [&]
        {
            ops->stopAllJobs (true);
            stopped = true;
        });
    ASSERT_TRUE (waitFor ([&] { return stopped.load(); }));
    quitter.join();

    EXPECT_FALSE (ops->hasJobs());
    EXPECT_TRUE (running->isPaused()); // stopped as a pause: its partial file stays
    EXPECT_TRUE (pipeline.tempFile.existsAsFile());
    EXPECT_TRUE (ops->getJobTable().keepsTemporaryFolder());
    EXPECT_TRUE (page.notifications().empty());
    EXPECT_TRUE (lastSaysEmpty());

    ops->getRunner().resumeProduct (41);
    EXPECT_EQ (pipeline.runs, 2);

    // The temporary folder outlives the page when quitting kept files.
    const auto folder = ops->temporaryFolder();
    ops->close();
    EXPECT_TRUE (folder.isDirectory());
}

// A resume or a new job whose page call passed the quitting check just before quitting began
// reaches the worker start after stopAllJobs has returned: nothing may start then.
TEST_F (JobWorkersTest, NoWorkerStartsAfterQuittingStoppedTheJobs)
{
    const auto pausedJob = start (41, "Piano");
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 1; }));
    ops->getRunner().pauseProduct (41);
    ASSERT_TRUE (waitFor ([&] { return ! pausedJob->state.hasWorker(); }));

    std::thread quitter ([&] { ops->stopAllJobs (true); });
    quitter.join();
    ASSERT_FALSE (ops->hasJobs());

    // What the resume does once past its check (start the paused job), and what a new download does.
    EXPECT_FALSE (ops->getRunner().startJobWorker (pausedJob, pipeline.get()));
    auto fresh = std::make_shared<Job>();
    fresh->productId = 43;
    fresh->name = "Organ";
    ops->getJobTable().addJob (fresh);
    EXPECT_FALSE (ops->getRunner().startJobWorker (fresh, pipeline.get()));

    juce::Thread::sleep (100);
    EXPECT_EQ (pipeline.runs, 1);
    EXPECT_FALSE (pausedJob->state.hasWorker());
    EXPECT_FALSE (fresh->state.hasWorker());
    EXPECT_FALSE (ops->hasJobs()); // a quitting thread waiting for the table would not hang
    EXPECT_TRUE (pipeline.tempFile.existsAsFile());
}

// The window goes while the quitting thread still waits for the jobs: the thread shares the
// product operations and returns once they are closed.
TEST_F (JobWorkersTest, ClosingReleasesAQuittingThreadThatStillWaits)
{
    pipeline.holdAfterStop = true; // a worker that does not end in time
    start (42);
    ASSERT_TRUE (waitFor ([&] { return pipeline.runs == 1; }));
    std::atomic<bool> stopped{ false };
    std::thread quitter (
        [operations = ops, &stopped]
        {
            operations->stopAllJobs (true);
            stopped = true;
        });
    ops->close(); // waits its 3 s for the held worker, then gives up on it
    quitter.join();
    EXPECT_TRUE (stopped);
    pipeline.holdAfterStop = false;
}

TEST_F (JobWorkersTest, ClosingWithoutKeptFilesDeletesTheTemporaryFolder)
{
    const auto folder = ops->temporaryFolder();
    varno::testing::writeBytes (folder.getChildFile ("left.rar"), "x");
    ops->close();
    EXPECT_FALSE (folder.exists());
}
} // namespace varno::products
