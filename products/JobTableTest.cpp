/*
 * Tests the table's ids, lookups and wait for emptiness, along with the fresh state of a Job and
 * the status texts.
 */
#include "products/JobTable.h"

#include <gtest/gtest.h>

#include <thread>

namespace varno::products
{
namespace
{
std::shared_ptr<Job> makeJob (juce::int64 productId)
{
    auto job = std::make_shared<Job>();
    job->productId = productId;
    return job;
}
} // namespace

TEST (JobTable, NewJobStartsPreparingWithEverythingCleared)
{
    const Job job;
    // A job not yet added has id -1; addJob assigns it one from the process-wide counter.
    EXPECT_EQ (job.jobId, -1);
    EXPECT_EQ (statusText (job.state.statusNumber()), "Preparing Install");
    EXPECT_EQ (job.progress.load(), 0.0);
    EXPECT_EQ (job.speed.load(), 0.0);
    EXPECT_FALSE (job.isPaused());
    EXPECT_FALSE (job.stopRequested());
    EXPECT_EQ (job.downloadSize.load(), 0);
    EXPECT_EQ (job.operation, ProductOperation::Install);
}

TEST (JobTable, StatusTexts)
{
    const std::pair<int, const char*> cases[] = {
        { 0, "Preparing Install" },
        { 1, "Downloading" },
        { 2, "Extracting" },
        { 3, "Installing" },
        { 4, "Checking Integrity" },
        { 5, "Queuing for HD" },
        { 6, "Patching" },
        { 7, "" },
        { -1, "" },
    };
    // 7 and -1 fall outside the enumeration and give empty text.
    for (const auto& [status, text] : cases)
        EXPECT_EQ (statusText (status), text) << status;
}

TEST (JobTable, IdsFollowOneAnotherAndAreNeverReused)
{
    JobTable table;
    const auto first = makeJob (5);
    // Two jobs of one product are both kept, under consecutive ids.
    const auto second = makeJob (5);
    table.addJob (first);
    table.addJob (second);
    EXPECT_EQ (second->jobId, first->jobId + 1);

    // The oldest job of a product is the one commands act on.
    EXPECT_EQ (table.findJobByProduct (5), first);
    EXPECT_TRUE (table.isProductInProgress (5));
    EXPECT_FALSE (table.isProductInProgress (6));
    EXPECT_EQ (table.findJobByProduct (6), nullptr);

    ASSERT_TRUE (table.removeJob (second->jobId));
    const auto third = makeJob (6);
    // The removed id is not handed out again: third follows second, and removing second a second
    // time answers false.
    table.addJob (third);
    EXPECT_EQ (third->jobId, second->jobId + 1);
    EXPECT_FALSE (table.removeJob (second->jobId));

    // Another table of the same process goes on counting.
    JobTable other;
    const auto fourth = makeJob (7);
    other.addJob (fourth);
    EXPECT_EQ (fourth->jobId, third->jobId + 1);
}

TEST (JobTable, LastRemovalWakesTheWaiter)
{
    JobTable table;
    const auto a = makeJob (1);
    const auto b = makeJob (2);
    table.addJob (a);
    table.addJob (b);
    EXPECT_TRUE (table.hasJobs());

    // The remover empties the table from another thread. The second removal notifies and wakes
    // waitUntilEmpty well before its 10 s timeout; if both removals come first, the predicate
    // already holds and the wait returns at once.
    std::thread remover (
        [&]
        {
            table.removeJob (a->jobId);
            table.removeJob (b->jobId);
        });
    EXPECT_TRUE (table.waitUntilEmpty (std::chrono::seconds (10)));
    remover.join();
    EXPECT_FALSE (table.hasJobs());
}
} // namespace varno::products
