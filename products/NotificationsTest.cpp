/*
 * Drives a Notifications over a recording messenger and a real JobTable. Each check compares
 * page.last(), the compact JSON of the latest router message, and looks for the level-prefixed
 * line in the captured log. The fixture declares the page and the table before the notifications
 * that point at them, so both are built first and destroyed last.
 */
#include "products/Notifications.h"
#include "products/ProductsTestSupport.h"

#include <gtest/gtest.h>

namespace varno::products
{
using testing::LogCapture;
using testing::RecordingMessenger;

class NotificationsTest : public ::testing::Test
{
protected:
    // Returns the shared job so that the test can keep changing its state after the table holds
    // it.
    std::shared_ptr<Job> addJob (juce::int64 productId)
    {
        auto job = std::make_shared<Job>();
        job->productId = productId;
        table.addJob (job);
        return job;
    }

    RecordingMessenger page;
    JobTable table;
    Notifications notifications{ &page, table };
    LogCapture log;
};

TEST_F (NotificationsTest, ErrorsCarryTheTextUnchangedWhileTheLogNamesTheProduct)
{
    struct Case
    {
        ProductOperation operation;
        const char* json;
        const char* logLine;
    };
    // The error holds quotes so the cases show JSON escaping them while the log writes them raw.
    const Case cases[] = {
        { ProductOperation::Install, R"(["notify", {"type": "installError", "error": "E \"q\"", "id_product": 42}])",
          R"(error Strings not installed: E "q")" },
        { ProductOperation::Uninstall,
          R"(["notify", {"type": "uninstallError", "error": "E \"q\"", "id_product": 42}])",
          R"(error Strings not uninstalled: E "q")" },
        { ProductOperation::Check, R"(["notify", {"type": "checkError", "error": "E \"q\"", "id_product": 42}])",
          R"(error Strings integrity check has failed: E "q")" },
    };
    for (const auto& c : cases)
    {
        // page.last() sees only the newest message, so each case is checked straight after its own
        // call.
        notifications.notifyError (42, "Strings", "E \"q\"", c.operation);
        EXPECT_EQ (page.last(), c.json);
        EXPECT_TRUE (log.contains (c.logLine)) << c.logLine;
    }
}

TEST_F (NotificationsTest, SuccessSendsTheFirstFileOnly)
{
    const juce::File first ("/banks/Strings.zyb");
    // Two files are given, but only the first path should appear.
    notifications.notifySuccess (7, "Strings", ProductOperation::Install, { first, juce::File ("/banks/B.zyb") });
    // The path as the system writes it ("Z:\\banks\\Strings.zyb" on Windows), in JSON's quotes.
    EXPECT_EQ (page.last(), R"(["notify", {"type": "installSuccess", "id_product": 7, "path": )"
                                + juce::JSON::toString (first.getFullPathName()).toStdString() + "}]");
    EXPECT_TRUE (log.contains ("info Strings installed with success"));

    // An empty file list must still send a "path" member, as "".
    notifications.notifySuccess (7, "Strings", ProductOperation::Check, {});
    EXPECT_EQ (page.last(), R"(["notify", {"type": "checkSuccess", "id_product": 7, "path": ""}])");
    EXPECT_TRUE (log.contains ("info Strings integrity is successful"));

    notifications.notifySuccess (8, "Synth", ProductOperation::Uninstall, {});
    EXPECT_EQ (page.last(), R"(["notify", {"type": "uninstallSuccess", "id_product": 8, "path": ""}])");
    EXPECT_TRUE (log.contains ("info Synth uninstalled with success"));
}

TEST_F (NotificationsTest, UnknownError)
{
    notifications.notifyUnknownError ("JSON: clientDownload: Empty Files array");
    EXPECT_EQ (page.last(),
               R"(["notify", {"type": "unknownError", "error": "JSON: clientDownload: Empty Files array"}])");
    EXPECT_TRUE (log.contains ("error JSON: clientDownload: Empty Files array"));
}

TEST_F (NotificationsTest, DownloadDataListsEveryJobInOrder)
{
    // With no jobs the list is sent anyway, empty.
    notifications.sendDownloadData();
    EXPECT_EQ (page.last(), R"(["setDownloadData", []])");

    const auto downloading = addJob (42);
    downloading->state.enterStage (JobStatus::Downloading);
    downloading->progress = 0.375;
    // 2621440 bytes per second divided by 1048576 gives the expected 2.5, and 0.375 gives 37.5
    // percent.
    downloading->speed = 2621440.0;
    const auto paused = addJob (43);
    paused->state.enterStage (JobStatus::QueuingForHD);
    // The job gets a worker before it is paused. Its speed is never set and is expected as 0.0.
    paused->state.startWorker();
    paused->state.pause();
    paused->progress = 1.0;
    const auto odd = addJob (44);
    // A status number with no name gives an empty status text. A speed of 1 byte per second is
    // 1/1048576, hence 9.5367431640625e-7.
    odd->state.enterStage (static_cast<JobStatus> (17));
    odd->progress = 0.5;
    odd->speed = 1.0;

    notifications.sendDownloadData();
    // Entries follow the order the jobs were added. None waits for a network, so no entry has
    // "waiting".
    EXPECT_EQ (page.last(),
               "[\"setDownloadData\", ["
               R"({"id_product": 42, "status": "Downloading", "paused": false, "progress": 37.5, "speed": 2.5}, )"
               R"({"id_product": 43, "status": "Queuing for HD", "paused": true, "progress": 100.0, "speed": 0.0}, )"
               R"({"id_product": 44, "status": "", "paused": false, "progress": 50.0, "speed": 9.5367431640625e-7}]])");
}

TEST_F (NotificationsTest, NothingIsSentWithoutAPage)
{
    // Without a messenger, neither the error nor the download data may reach the page, yet the
    // error is still logged.
    notifications.setMessenger (nullptr);
    notifications.notifyError (1, "A", "E", ProductOperation::Install);
    notifications.sendDownloadData();
    EXPECT_TRUE (page.all().empty());
    EXPECT_TRUE (log.contains ("error A not installed: E"));
}
} // namespace varno::products
