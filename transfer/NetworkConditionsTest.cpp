/*
 * Tests network conditions against real HTTP downloads. A local server serves a 2 MiB file slowly,
 * honours byte ranges, can be cut and started again on the same port, and logs each Range header,
 * so a test can tell whether a download waited, retried, reconnected or resumed from the right
 * byte. Each test runs one download on its own thread through the fixture and reads the outcome as
 * thrown text; TearDown stops it and restores the process-wide network state, metered permission
 * and timeouts, which the tests change.
 */
#include "transfer/NetworkConditions.h"

#include "transfer/HttpDownloader.h"
#include "transfer/NetworkTimeouts.h"

#include "testing/TestSupport.h"
#include "transfer/test/JobState.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <mutex>

using namespace varno::transfer;
using varno::testing::readBytes;
using varno::testing::ScratchFolder;
using varno::transfer::test::JobState;
using varno::transfer::test::thrownBy;
using ::testing::StartsWith;

namespace
{
using Clock = std::chrono::steady_clock;

// Seeded, so every run serves the same bytes; random content makes a resume at the wrong offset
// show as a mismatch.
std::string makeBody (size_t size)
{
    std::string body (size, '\0');
    juce::Random random (7);
    for (auto& byte : body)
        byte = static_cast<char> (random.nextInt (256));
    return body;
}

/** A file served with byte ranges, slowly, by a server that can be cut (every connection ended and
    the port closed) and started again on the same port, as a server or proxy that goes away for a
    while and comes back. */
class OutageServer
{
public:
    // The state sits in a shared_ptr that the request handler holds, so the body, the delay and
    // the Range log stay the same across cut and start.
    OutageServer (std::string body, int chunkDelayMs) : state (std::make_shared<State>())
    {
        state->body = std::move (body);
        state->chunkDelayMs = chunkDelayMs;
        start();
    }
    ~OutageServer() { cut(); }

    /** Listens (again) on the server's port. */
    void start()
    {
        state->open = true;
        server = std::make_unique<httplib::Server>();
        server->Get ("/file", [shared = state] (const httplib::Request& request, httplib::Response& response)
                     { shared->answer (request, response); });
        // The first start takes any free port; a restart needs that same port, so it tries again
        // for up to 100 × 50 ms = 5 s until binding succeeds.
        if (port == 0)
            port = server->bind_to_any_port ("127.0.0.1");
        else
            for (int tries = 0; tries < 100 && ! server->bind_to_port ("127.0.0.1", port); ++tries)
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
        // listen_after_bind blocks, so the server runs on its own thread until cut stops it.
        thread = std::thread ([this] { server->listen_after_bind(); });
    }

    /** Ends every connection and stops listening. */
    void cut()
    {
        // Cleared first, so content providers still sending return false at their next chunk, and
        // stop can end their connections.
        state->open = false;
        if (server == nullptr)
            return;
        server->stop();
        thread.join();
        server.reset();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string (port) + "/file"; }

    /** The Range header of each request so far ("" for none). */
    std::vector<std::string> ranges() const
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        return state->ranges;
    }

private:
    struct State
    {
        void answer (const httplib::Request& request, httplib::Response& response)
        {
            // The ranges the library parsed are dropped, so its own range handling does not apply
            // and the slice built below is sent as it is.
            const_cast<httplib::Request&> (request).ranges.clear();
            const auto range = request.get_header_value ("Range");
            {
                const std::lock_guard<std::mutex> lock (mutex);
                ranges.push_back (range);
            }
            // Only the start of "bytes=N-" is read; stoull stops at the dash. No range, or
            // "bytes=0-", gets 200 and the whole file.
            const size_t start = range.rfind ("bytes=", 0) == 0 ? std::stoull (range.substr (6)) : 0;
            response.status = start > 0 ? 206 : 200;
            if (start > 0)
                response.set_header ("Content-Range", "bytes " + std::to_string (start) + "-"
                                                          + std::to_string (body.size() - 1) + "/"
                                                          + std::to_string (body.size()));
            response.set_content_provider (body.size() - start, "application/octet-stream",
                                           [this, start] (size_t offset, size_t, httplib::DataSink& sink)
                                           {
                                               // Each chunk of up to 16384 bytes waits chunkDelayMs
                                               // first: at 3 ms the 2 MiB body takes 128 chunks,
                                               // about 0.4 s, long enough to cut it midway.
                                               std::this_thread::sleep_for (std::chrono::milliseconds (chunkDelayMs));
                                               if (! open.load())
                                                   return false;
                                               const auto length =
                                                   std::min<size_t> (16384, body.size() - start - offset);
                                               return sink.write (body.data() + start + offset, length);
                                           });
        }

        std::string body;
        int chunkDelayMs = 0;
        std::atomic<bool> open{ true };
        mutable std::mutex mutex;
        std::vector<std::string> ranges; // under mutex
    };

    std::shared_ptr<State> state;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
};

// Polls every 5 ms; the final call decides, so a condition met right at the deadline still counts.
bool waitFor (const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done() && Clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return done();
}

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

/** Short retry pauses and window, so that an outage longer than five attempts fits in a test. */
void useRetryWindow (int seconds)
{
    NetworkTimeouts timeouts;
    timeouts.retryWindowSeconds = seconds;
    timeouts.firstRetryPauseMs = 100;
    timeouts.longestRetryPauseMs = 300;
    setNetworkTimeouts (timeouts);
}

class NetworkConditionsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Stops the download and waits for its thread, which uses the fixture's destination and
        // job, before the fixture goes.
        job.stop = true;
        if (running.valid())
            running.wait();
        // These settings are process-wide and would otherwise carry into the next test.
        setNetworkState ({});
        setMeteredDownloadsAllowed (false);
        setNetworkTimeouts ({});
    }

    /** Starts the download of `url` on a thread of its own; its thrown text, or "(nothing thrown)". */
    void startDownload (const std::string& url)
    {
        running = std::async (
            std::launch::async,
            [this, url]
            {
                return thrownBy (
                    [&] { downloadToFile (juce::URL (url), destination, job.stop, job.progress, job.speed, false); });
            });
    }

    // True once progress passes a tenth, so an interruption falls in the middle of the file.
    bool midway()
    {
        return waitFor ([this] { return job.progress.load() > 0.1; });
    }

    const std::string body = makeBody (2 * 1024 * 1024);
    ScratchFolder scratch{ "network" };
    juce::File destination = scratch / "download.bin";
    JobState job;
    std::future<std::string> running;
};
} // namespace

TEST_F (NetworkConditionsTest, AServerOutageIsWaitedOutForTheRetryWindowThenFails)
{
    struct Case
    {
        const char* name;
        int outageMs; ///< -1: the server never comes back
        int windowSeconds;
    };
    // Five attempts with these pauses take less than a second: only the window keeps the first
    // download going.
    const Case cases[] = { { "outage shorter than the window", 2500, 6 }, { "server gone for good", -1, 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both cases share the fixture, so the file, stop flag and progress are reset; each case
        // makes its own server, which its destructor cuts at the end of the loop.
        destination.deleteFile();
        job.stop = false;
        job.progress = 0.0;
        useRetryWindow (c.windowSeconds);
        OutageServer server (body, 3);
        startDownload (server.url());
        ASSERT_TRUE (midway());

        server.cut();
        const auto cutAt = Clock::now();
        if (c.outageMs >= 0)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (c.outageMs));
            server.start();
            EXPECT_EQ (running.get(), "(nothing thrown)");
            EXPECT_EQ (readBytes (destination), body);
            const auto last = server.ranges().back();
            ASSERT_THAT (last, StartsWith ("bytes="));
            EXPECT_GT (std::stoull (last.substr (6)), 0u) << "the rest of the file is asked for";
        }
        else
        {
            EXPECT_THAT (running.get(), StartsWith ("CURL: Couldn't connect to server"));
            // The failure must not come before the window has nearly passed since the cut; half a
            // second is slack for timing.
            EXPECT_GE (secondsSince (cutAt), c.windowSeconds - 0.5);
            EXPECT_LT (readBytes (destination).size(), body.size());
        }
    }
}

TEST_F (NetworkConditionsTest, WithoutANetworkTheDownloadWaitsSpendingNoAttemptsAndResumesWhenItIsBack)
{
    // A 1 s window against a 2.5 s outage: if the download is still running afterwards, the wait
    // spent none of its retries.
    useRetryWindow (1);
    OutageServer server (body, 3);
    startDownload (server.url());
    ASSERT_TRUE (midway());

    // The link goes down, and with it the way to the server, for longer than the retry window.
    setNetworkState ({ false, false });
    server.cut();
    const auto requestsBefore = server.ranges().size();
    std::this_thread::sleep_for (std::chrono::milliseconds (2500));
    EXPECT_EQ (running.wait_for (std::chrono::seconds (0)), std::future_status::timeout) << "the download waits";
    EXPECT_EQ (waitOf (job.stop), NetworkWait::offline);
    EXPECT_EQ (job.speed.load(), 0.0);
    EXPECT_EQ (server.ranges().size(), requestsBefore) << "no attempt while there is no network";

    // The server listens again before the network is declared back, so the first attempt after the
    // wait finds it.
    server.start();
    setNetworkState ({ true, false });
    EXPECT_EQ (running.get(), "(nothing thrown)");
    EXPECT_EQ (readBytes (destination), body);
    EXPECT_EQ (waitOf (job.stop), NetworkWait::none);
    EXPECT_THAT (server.ranges().back(), StartsWith ("bytes="));
}

TEST_F (NetworkConditionsTest, AWakeFromSleepMakesTheTransferReconnectAndAskForTheRest)
{
    OutageServer server (body, 3);
    startDownload (server.url());
    ASSERT_TRUE (midway());

    // The server stays up, so a second request can only come from the restart.
    networkRestarted();
    EXPECT_EQ (running.get(), "(nothing thrown)");
    EXPECT_EQ (readBytes (destination), body);
    const auto ranges = server.ranges();
    // Exactly two requests: the whole file, then the rest after the reconnect.
    ASSERT_EQ (ranges.size(), 2u);
    EXPECT_EQ (ranges[0], "");
    ASSERT_THAT (ranges[1], StartsWith ("bytes="));
    EXPECT_GT (std::stoull (ranges[1].substr (6)), 0u);
}

TEST_F (NetworkConditionsTest, AMeteredNetworkHoldsDownloadsUntilTheUserLetsThemGo)
{
    OutageServer server (body, 3);
    setNetworkState ({ true, true });
    startDownload (server.url());
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_TRUE (server.ranges().empty()) << "a new download waits";
    EXPECT_EQ (waitOf (job.stop), NetworkWait::metered);
    EXPECT_THAT (describeWait (waitOf (job.stop)).toStdString(), ::testing::HasSubstr ("Download anyway"));

    // Not metered: it goes; metered again: the running download pauses.
    setNetworkState ({ true, false });
    ASSERT_TRUE (midway());
    setNetworkState ({ true, true });
    // The running download sees the change at its own pace, so the test polls for it before
    // measuring what is on disk.
    ASSERT_TRUE (waitFor ([this] { return waitOf (job.stop) == NetworkWait::metered; }));
    const auto heldAt = readBytes (destination).size();
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (readBytes (destination).size(), heldAt);
    // While held, no new request is made; the one after the user's leave starts exactly at the
    // bytes already on disk.
    EXPECT_EQ (server.ranges().size(), 1u);

    setMeteredDownloadsAllowed (true);
    EXPECT_EQ (running.get(), "(nothing thrown)");
    EXPECT_EQ (readBytes (destination), body);
    EXPECT_EQ (server.ranges().back(), "bytes=" + std::to_string (heldAt) + "-");
}

TEST_F (NetworkConditionsTest, AStopEndsEveryOperationWaitingForTheNetworkAtOnce)
{
    // No chunk delay: nothing is meant to be served, since all three operations wait offline from
    // the start.
    OutageServer server (body, 0);
    setNetworkState ({ false, false });
    JobState forLength, forReachable;
    startDownload (server.url());
    auto length = std::async (std::launch::async,
                              [&] { return getContentLength (juce::URL (server.url()), forLength.stop, false); });
    auto reachable = std::async (std::launch::async,
                                 [&] { return isUrlReachable (juce::URL (server.url()), forReachable.stop, false); });
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_EQ (waitOf (forLength.stop), NetworkWait::offline);

    const auto stoppedAt = Clock::now();
    // All three flags at once; each waiter sees its flag within one 50 ms check, well inside the 1
    // s allowed.
    job.stop = forLength.stop = forReachable.stop = true;
    EXPECT_EQ (running.get(), "(nothing thrown)");
    // A stopped length query answers -1 and a stopped reachability check false, while the stopped
    // download throws nothing.
    EXPECT_EQ (length.get(), -1);
    EXPECT_FALSE (reachable.get());
    EXPECT_LT (secondsSince (stoppedAt), 1.0);
    EXPECT_TRUE (server.ranges().empty());
}
