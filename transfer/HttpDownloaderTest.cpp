#include "transfer/HttpDownloader.h"

#include "transfer/DownloadRate.h"
#include "transfer/NetworkTimeouts.h"
#include "transfer/UserAgent.h"

#include "testing/LogCapture.h"
#include "testing/SilentServer.h"
#include "testing/TestSupport.h"
#include "transfer/test/LocalServer.h"
#include "transfer/test/JobState.h"
#include "transfer/test/TestSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>

#include <sys/stat.h>

using namespace varno::transfer;
using varno::testing::LocalServer;
using varno::testing::LogCapture;
using varno::testing::ScratchFolder;
using varno::testing::filesHavePermissionBits;
using varno::testing::permissionsOf;
using varno::testing::readBytes;
using varno::testing::systemNamePattern;
using varno::testing::versionPattern;
using varno::testing::writeBytes;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using varno::transfer::test::FullListener;
using varno::transfer::test::JobState;
using varno::transfer::test::setVariable;
using varno::transfer::test::thrownBy;

namespace
{
using Clock = std::chrono::steady_clock;

std::string makeBody (size_t size)
{
    std::string body (size, '\0');
    juce::Random random (42);
    for (auto& byte : body)
        byte = static_cast<char> (random.nextInt (256));
    return body;
}

/** How a route of the test server misbehaves. */
struct Faults
{
    int failuresFirst = 0; ///< answer this many requests with `failureStatus` first
    int failureStatus = 500;
    size_t dropAfter = 0;      ///< when not 0, the first answer closes the connection after this many body bytes
    bool ignoreRanges = false; ///< answer every request with the whole file (status 200)
    bool announceLength = true;
    int chunkDelayMs = 0; ///< pause before each 16 KiB of body
};

Faults failingFirst (int count, int status)
{
    Faults faults;
    faults.failuresFirst = count;
    faults.failureStatus = status;
    return faults;
}

Faults droppingAfter (size_t bytes)
{
    Faults faults;
    faults.dropAfter = bytes;
    return faults;
}

Faults ignoringRanges()
{
    Faults faults;
    faults.ignoreRanges = true;
    return faults;
}

Faults withoutLength()
{
    Faults faults;
    faults.announceLength = false;
    return faults;
}

Faults slowly (int chunkDelayMs)
{
    Faults faults;
    faults.chunkDelayMs = chunkDelayMs;
    return faults;
}

struct RequestSeen
{
    std::string range;
    std::string userAgent;
    Clock::time_point time;
};

/** A file served with byte ranges (answered by the route itself, so that faults can bend them). */
class FileRoute
{
public:
    FileRoute (LocalServer& server, const std::string& path, std::string body, Faults faults = {})
        : state (std::make_shared<State>())
    {
        state->body = std::move (body);
        state->faults = faults;
        auto shared = state;
        server.server().Get (path, [shared] (const httplib::Request& request, httplib::Response& response)
                             { shared->answer (request, response); });
    }

    std::vector<RequestSeen> requests() const
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        return state->requests;
    }

    /** Called on the server's thread after each chunk of body it sends. */
    void onChunkSent (std::function<void (size_t sentSoFar)> callback) { state->chunkSent = std::move (callback); }

private:
    struct State
    {
        void answer (const httplib::Request& request, httplib::Response& response)
        {
            // The route answers ranges itself; the server must not cut the body again.
            const_cast<httplib::Request&> (request).ranges.clear();
            size_t dropAt = 0;
            {
                std::lock_guard<std::mutex> lock (mutex);
                requests.push_back (
                    { request.get_header_value ("Range"), request.get_header_value ("User-Agent"), Clock::now() });
                if (requests.size() <= static_cast<size_t> (faults.failuresFirst))
                {
                    response.status = faults.failureStatus;
                    response.set_content ("failure", "text/plain");
                    return;
                }
                if (requests.size() == static_cast<size_t> (faults.failuresFirst) + 1)
                    dropAt = faults.dropAfter;
            }

            size_t start = 0;
            const auto range = request.get_header_value ("Range");
            if (! faults.ignoreRanges && range.rfind ("bytes=", 0) == 0)
                start = std::stoull (range.substr (6));
            if (start > 0 && start >= body.size())
            {
                response.status = 416;
                response.set_header ("Content-Range", "bytes */" + std::to_string (body.size()));
                return;
            }
            response.status = start > 0 ? 206 : 200;
            if (start > 0)
                response.set_header ("Content-Range", "bytes " + std::to_string (start) + "-"
                                                          + std::to_string (body.size() - 1) + "/"
                                                          + std::to_string (body.size()));

            auto provide = [this, start, dropAt] (size_t offset, httplib::DataSink& sink)
            {
                const size_t position = start + offset;
                if (position >= body.size())
                {
                    sink.done();
                    return true;
                }
                if (faults.chunkDelayMs > 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (faults.chunkDelayMs));
                size_t length = std::min<size_t> (16384, body.size() - position);
                if (dropAt > 0 && offset + length > dropAt)
                    length = dropAt - offset;
                if (length > 0 && ! sink.write (body.data() + position, length))
                    return false;
                if (chunkSent)
                    chunkSent (offset + length);
                return ! (dropAt > 0 && offset + length >= dropAt);
            };
            if (faults.announceLength)
                response.set_content_provider (body.size() - start, "application/octet-stream",
                                               [provide] (size_t offset, size_t, httplib::DataSink& sink)
                                               { return provide (offset, sink); });
            else
                response.set_chunked_content_provider ("application/octet-stream",
                                                       [provide] (size_t offset, httplib::DataSink& sink)
                                                       { return provide (offset, sink); });
        }

        std::string body;
        Faults faults;
        std::function<void (size_t)> chunkSent;
        mutable std::mutex mutex;
        std::vector<RequestSeen> requests;
    };

    std::shared_ptr<State> state;
};

/** The atomics a job hands to a service. */
void download (const std::string& url, const juce::File& destination, JobState& job, bool httpLogging = false)
{
    downloadToFile (juce::URL (url), destination, job.stop, job.progress, job.speed, httpLogging);
}

class HttpDownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override { server.start(); }

    const std::string body = makeBody (200 * 1024);
    LocalServer server;
    ScratchFolder scratch{ "http" };
    juce::File destination = scratch / "download.bin";
    JobState job;
};
} // namespace

TEST_F (HttpDownloaderTest, DownloadsTheWholeFileWithTheUserAgent)
{
    FileRoute route (server, "/file", body);
    download (server.url ("/file"), destination, job);

    EXPECT_EQ (readBytes (destination), body);
    if (filesHavePermissionBits)
    {
        EXPECT_EQ (permissionsOf (destination), 0600) << "the user's download is the user's alone";
    }
    EXPECT_DOUBLE_EQ (job.progress.load(), 1.0);
    EXPECT_GT (job.speed.load(), 0.0);
    ASSERT_EQ (route.requests().size(), 1u);
    EXPECT_EQ (route.requests()[0].range, "");
    EXPECT_THAT (route.requests()[0].userAgent, ::testing::MatchesRegex (std::string ("Varno Tavik ") + versionPattern
                                                                         + " \\(" + systemNamePattern + "\\)"));
}

TEST_F (HttpDownloaderTest, ResumesAfterTheBytesAlreadyInTheFileAndCountsThemInProgress)
{
    FileRoute route (server, "/file", body);
    const size_t held = 150 * 1024;
    writeBytes (destination, body.substr (0, held));

    // Stop once the first bytes of the rest arrived, to see the progress of a resumed download.
    route.onChunkSent (
        [this] (size_t)
        {
            for (int waited = 0; job.progress.load() == 0.0 && waited < 2000; ++waited)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            job.stop = true;
        });
    download (server.url ("/file"), destination, job);
    ASSERT_TRUE (job.stop.load());
    EXPECT_EQ (route.requests().back().range, "bytes=" + std::to_string (held) + "-");
    EXPECT_GT (job.progress.load(), static_cast<double> (held) / static_cast<double> (body.size()));
    EXPECT_LT (job.progress.load(), 1.0);
    const auto partial = readBytes (destination);
    EXPECT_EQ (partial, body.substr (0, partial.size()));

    // The next call finishes the same file, which an earlier version may have left readable by all.
    if (filesHavePermissionBits)
    {
        ASSERT_EQ (::chmod (destination.getFullPathName().toRawUTF8(), 0644), 0);
    }
    job.stop = false;
    route.onChunkSent ({});
    download (server.url ("/file"), destination, job);
    EXPECT_EQ (readBytes (destination), body);
    if (filesHavePermissionBits)
    {
        EXPECT_EQ (permissionsOf (destination), 0600);
    }
    EXPECT_EQ (route.requests().back().range, "bytes=" + std::to_string (partial.size()) + "-");
    EXPECT_EQ (route.requests().size(), 2u);
}

TEST_F (HttpDownloaderTest, ADroppedConnectionIsResumedByTheNextAttempt)
{
    FileRoute route (server, "/file", body, droppingAfter (50000));
    download (server.url ("/file"), destination, job);

    EXPECT_EQ (readBytes (destination), body);
    const auto requests = route.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[1].range, "bytes=50000-");
    EXPECT_GE (requests[1].time - requests[0].time, std::chrono::milliseconds (900));
}

TEST_F (HttpDownloaderTest, AStatusThatFailsFourTimesIsRetriedUntilItSucceeds)
{
    FileRoute downloadRoute (server, "/file", body, failingFirst (4, 500));
    FileRoute reachableRoute (server, "/other", body, failingFirst (4, 500));
    auto reachable = std::async (std::launch::async,
                                 [&] { return isUrlReachable (juce::URL (server.url ("/other")), job.stop, false); });
    download (server.url ("/file"), destination, job);

    EXPECT_EQ (readBytes (destination), body);
    EXPECT_EQ (downloadRoute.requests().size(), 5u);
    EXPECT_TRUE (reachable.get());
    EXPECT_EQ (reachableRoute.requests().size(), 5u);
}

TEST_F (HttpDownloaderTest, FiveFailedAttemptsThrowTheStatus)
{
    FileRoute route (server, "/missing", body, failingFirst (1000, 404));
    const auto url = server.url ("/missing");
    auto length = std::async (std::launch::async,
                              [&] { return thrownBy ([&] { getContentLength (juce::URL (url), job.stop, false); }); });
    auto reachable = std::async (std::launch::async, [&] { return isUrlReachable (juce::URL (url), job.stop, false); });
    const auto started = Clock::now();

    EXPECT_EQ (thrownBy ([&] { download (url, destination, job); }), "CURL: HTTP response code said error: 404");
    EXPECT_GE (Clock::now() - started, std::chrono::milliseconds (3900));
    EXPECT_EQ (length.get(), "CURL: HTTP response code said error: 404");
    EXPECT_FALSE (reachable.get());
    EXPECT_EQ (route.requests().size(), 15u);
    EXPECT_TRUE (destination.existsAsFile()) << "the partial file is the pipeline's to remove";
}

TEST_F (HttpDownloaderTest, AStopDuringThePauseBetweenAttemptsEndsTheDownload)
{
    FileRoute route (server, "/missing", body, failingFirst (1000, 404));
    auto stopper = std::async (std::launch::async,
                               [&]
                               {
                                   while (route.requests().empty())
                                       std::this_thread::sleep_for (std::chrono::milliseconds (5));
                                   std::this_thread::sleep_for (std::chrono::milliseconds (300));
                                   job.stop = true;
                               });
    const auto started = Clock::now();
    download (server.url ("/missing"), destination, job);
    stopper.get();

    EXPECT_LT (Clock::now() - started, std::chrono::milliseconds (900));
    EXPECT_EQ (route.requests().size(), 1u);
}

TEST_F (HttpDownloaderTest, AStopWhileTheServerSendsNothingEndsTheAttempt)
{
    FileRoute route (server, "/slow", body, slowly (3000));
    auto stopper = std::async (std::launch::async,
                               [&]
                               {
                                   while (route.requests().empty())
                                       std::this_thread::sleep_for (std::chrono::milliseconds (5));
                                   job.stop = true;
                               });
    const auto started = Clock::now();
    download (server.url ("/slow"), destination, job);
    stopper.get();

    EXPECT_LT (Clock::now() - started, std::chrono::milliseconds (2500));
    EXPECT_EQ (route.requests().size(), 1u);
    EXPECT_TRUE (destination.existsAsFile());
}

TEST_F (HttpDownloaderTest, AServerThatIgnoresTheRangeNeverExtendsThePartialFile)
{
    struct Case
    {
        const char* name;
        std::string heldBefore;
    };
    const Case cases[] = {
        { "foreign bytes shorter than the file", std::string (1000, 'x') },
        { "the start of the file", body.substr (0, 70000) },
        { "the whole file", body },
    };
    FileRoute route (server, "/file", body, ignoringRanges());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeBytes (destination, c.heldBefore);
        download (server.url ("/file"), destination, job);
        EXPECT_EQ (readBytes (destination), body);
        EXPECT_DOUBLE_EQ (job.progress.load(), 1.0);
    }
}

TEST_F (HttpDownloaderTest, ARangeAtTheEndOfTheServersFileFinishesOrRestartsTheDownload)
{
    FileRoute route (server, "/file", body);

    // 416 and the server's length equals the file's: already complete.
    writeBytes (destination, body);
    download (server.url ("/file"), destination, job);
    EXPECT_EQ (readBytes (destination), body);
    EXPECT_DOUBLE_EQ (job.progress.load(), 1.0);
    EXPECT_EQ (route.requests().size(), 1u);

    // 416 and the file is longer than the server's: it is not this file, which starts again.
    writeBytes (destination, body + "trailing bytes");
    download (server.url ("/file"), destination, job);
    EXPECT_EQ (readBytes (destination), body);
    EXPECT_EQ (route.requests().size(), 3u);
}

TEST_F (HttpDownloaderTest, WithoutAnAnnouncedLengthProgressStaysWithinZeroAndOne)
{
    FileRoute route (server, "/chunked", body, withoutLength());
    std::mutex seenLock;
    std::vector<double> seen;
    route.onChunkSent (
        [&] (size_t)
        {
            std::lock_guard<std::mutex> lock (seenLock);
            seen.push_back (job.progress.load());
        });
    writeBytes (destination, body.substr (0, 1000));

    download (server.url ("/chunked"), destination, job);
    EXPECT_EQ (readBytes (destination), body);
    std::lock_guard<std::mutex> lock (seenLock);
    ASSERT_FALSE (seen.empty());
    for (double value : seen)
    {
        EXPECT_GE (value, 0.0);
        EXPECT_LE (value, 1.0);
    }
    EXPECT_DOUBLE_EQ (job.progress.load(), 1.0);
    EXPECT_EQ (getContentLength (juce::URL (server.url ("/chunked")), job.stop, false), -1);
}

TEST_F (HttpDownloaderTest, RedirectsAreFollowed)
{
    FileRoute route (server, "/file", body);
    server.server().Get ("/moved", [this] (const httplib::Request&, httplib::Response& response)
                         { response.set_redirect (server.url ("/file")); });

    EXPECT_EQ (getContentLength (juce::URL (server.url ("/moved")), job.stop, false),
               static_cast<juce::int64> (body.size()));
    EXPECT_TRUE (isUrlReachable (juce::URL (server.url ("/moved")), job.stop, false));
    download (server.url ("/moved"), destination, job);
    EXPECT_EQ (readBytes (destination), body);
}

TEST_F (HttpDownloaderTest, ADestinationThatCannotBeOpenedIsReportedWithoutATransfer)
{
    FileRoute route (server, "/file", body);
    writeBytes (scratch / "plain-file", "x");
    const auto impossible = (scratch / "plain-file").getChildFile ("download.bin");

    EXPECT_EQ (thrownBy ([&] { download (server.url ("/file"), impossible, job); }),
               "CURL: Cannot create file: " + impossible.getFullPathName().toStdString());
    EXPECT_TRUE (route.requests().empty());
}

TEST_F (HttpDownloaderTest, ASymbolicLinkAtTheDestinationIsNeverWrittenThrough)
{
    // Someone plants a link where a download would resume: the link's target must stay as it is,
    // whether it exists (appending to it) or not (creating it).
    FileRoute route (server, "/file", body);
    const auto victim = scratch / "victim.txt";
    struct Case
    {
        const char* name;
        bool targetExists;
    };
    for (const auto& c : { Case{ "link to a file", true }, Case{ "dangling link", false } })
    {
        SCOPED_TRACE (c.name);
        victim.deleteFile();
        if (c.targetExists)
            writeBytes (victim, "the victim's own data");
        const auto planted = scratch / "planted.bin";
        planted.deleteFile();
        ASSERT_TRUE (juce::File::createSymbolicLink (planted, victim.getFullPathName(), false));

        EXPECT_EQ (thrownBy ([&] { download (server.url ("/file"), planted, job); }),
                   "CURL: Cannot create file: " + planted.getFullPathName().toStdString()
                       + " (a symbolic link is in its place)");
        if (c.targetExists)
            EXPECT_EQ (readBytes (victim), "the victim's own data");
        else
            EXPECT_FALSE (victim.exists());
        EXPECT_TRUE (planted.isSymbolicLink());
    }
    EXPECT_TRUE (route.requests().empty());
}

TEST_F (HttpDownloaderTest, HttpLoggingLogsEveryHeaderLineWithoutLineBreaks)
{
    FileRoute route (server, "/file", body);
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt> (1000);
    sink->set_pattern ("%v");
    const auto previous = spdlog::default_logger();
    spdlog::set_default_logger (std::make_shared<spdlog::logger> ("test", sink));

    download (server.url ("/file"), destination, job, false);
    EXPECT_TRUE (sink->last_formatted().empty()) << "nothing is logged without HTTP logging";

    destination.deleteFile();
    download (server.url ("/file"), destination, job, true);
    spdlog::set_default_logger (previous);

    std::vector<std::string> lines;
    for (auto line : sink->last_formatted())
    {
        while (! line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back(); // the sink's own line ending
        lines.push_back (line);
    }
    EXPECT_THAT (lines, ::testing::Contains (StartsWith ("CURLINFO_HEADER_OUT: GET /file HTTP/1.1")));
    EXPECT_THAT (lines, ::testing::Contains (HasSubstr ("User-Agent: Varno Tavik")));
    EXPECT_THAT (lines, ::testing::Contains ("CURLINFO_HEADER_IN: HTTP/1.1 200 OK"));
    EXPECT_THAT (lines, ::testing::Contains ("CURLINFO_HEADER_IN: Content-Length: " + std::to_string (body.size())));
    EXPECT_THAT (lines, ::testing::Contains (StartsWith ("CURLINFO_TEXT: ")));
    for (const auto& line : lines)
    {
        EXPECT_THAT (line, StartsWith ("CURLINFO_"));
        EXPECT_FALSE (line.back() == '\n' || line.back() == '\r') << line;
    }
}

TEST (HttpsDownload, CertificatesAndHostNamesAreVerified)
{
    const auto authority = varno::testing::makeAuthority ("Varno Tavik Test Authority");
    const auto stranger = varno::testing::makeAuthority ("Unknown Authority");
    const auto trusted = varno::testing::issueServerCertificate (*authority, "127.0.0.1");
    const auto untrusted = varno::testing::issueServerCertificate (*stranger, "127.0.0.1");
    const auto misnamed = varno::testing::issueServerCertificate (*authority, "other.invalid");
    LocalServer good (*trusted), unknown (*untrusted), wrongName (*misnamed);
    const auto body = makeBody (100 * 1024);
    FileRoute goodRoute (good, "/file", body), unknownRoute (unknown, "/file", body),
        wrongNameRoute (wrongName, "/file", body);
    for (auto* server : { &good, &unknown, &wrongName })
        server->start();

    ScratchFolder scratch ("https");
    writeBytes (scratch / "authority.pem", authority->pem());
    setVariable ("SSL_CERT_FILE", (scratch / "authority.pem").getFullPathName().toRawUTF8());

    auto refused = [&] (LocalServer& server, const char* name)
    {
        return std::async (std::launch::async,
                           [&server, &scratch, name]
                           {
                               JobState job;
                               return thrownBy ([&] { download (server.url ("/file"), scratch / name, job); });
                           });
    };
    auto fromUnknown = refused (unknown, "unknown.bin");
    auto fromWrongName = refused (wrongName, "wrong-name.bin");

    JobState job;
    download (good.url ("/file"), scratch / "good.bin", job);
    EXPECT_EQ (readBytes (scratch / "good.bin"), body);
    EXPECT_EQ (getContentLength (juce::URL (good.url ("/file")), job.stop, false),
               static_cast<juce::int64> (body.size()));

    const std::string notVerified = "CURL: " + std::string (curl_easy_strerror (CURLE_PEER_FAILED_VERIFICATION));
    EXPECT_EQ (fromUnknown.get(), notVerified);
    EXPECT_EQ (fromWrongName.get(), notVerified);
    EXPECT_TRUE (unknownRoute.requests().empty());
    EXPECT_TRUE (wrongNameRoute.requests().empty());
    setVariable ("SSL_CERT_FILE", nullptr);
}

TEST_F (HttpDownloaderTest, TheSpeedLimitHoldsForDownloadsStartedUnderIt)
{
    struct LimitLifted
    {
        ~LimitLifted() { setDownloadRateLimit (0); }
    } liftedAtTheEnd;

    const auto large = makeBody (4 * 1024 * 1024);
    FileRoute route (server, "/large", large);
    constexpr juce::int64 limit = 2 * 1024 * 1024;
    setDownloadRateLimit (limit);

    const auto start = Clock::now();
    download (server.url ("/large"), destination, job);
    const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
    EXPECT_EQ (readBytes (destination), large);
    // 4 MiB at 2 MiB/s: about two seconds; the first block may come before the pace is kept.
    EXPECT_GE (seconds, 1.5);
    EXPECT_LT (seconds, 20.0);

    // A download started after the limit is lifted runs at full speed.
    setDownloadRateLimit (0);
    const auto again = scratch / "again.bin";
    JobState second;
    const auto secondStart = Clock::now();
    download (server.url ("/large"), again, second);
    EXPECT_EQ (readBytes (again), large);
    EXPECT_LT (std::chrono::duration<double> (Clock::now() - secondStart).count(), 1.0);
}

namespace
{
/** The process's network timeouts for one test, with failed connections tried five times a
    second apart (a retry window of a second); the defaults again afterwards. */
struct ScopedTimeouts
{
    explicit ScopedTimeouts (int seconds)
    {
        NetworkTimeouts timeouts;
        timeouts.connectSeconds = seconds;
        timeouts.stallSeconds = seconds;
        timeouts.retryWindowSeconds = 1;
        timeouts.firstRetryPauseMs = 1000;
        timeouts.longestRetryPauseMs = 1000;
        setNetworkTimeouts (timeouts);
    }
    ~ScopedTimeouts() { setNetworkTimeouts ({}); }
};

/** An environment variable set (nullptr: unset) for one test, as it was afterwards. */
class ScopedVariable
{
public:
    ScopedVariable (const char* name, const char* value) : name (name)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        setVariable (name, value);
    }
    ~ScopedVariable() { setVariable (name, previous.has_value() ? previous->c_str() : nullptr); }

private:
    const char* name;
    std::optional<std::string> previous;
};
} // namespace

TEST_F (HttpDownloaderTest, AServerThatNeverAnswersEndsEveryOperationInATimeout)
{
    varno::testing::SilentServer silent;
    FullListener full;
    ScopedTimeouts timeouts (1);
    const juce::URL url (silent.url ("file"));
    const juce::URL unconnectable ("http://127.0.0.1:" + juce::String (full.port) + "/file");

    // Each in a job of its own, at the same time; five attempts of a second each, a second apart.
    JobState forDownload, forLength, forReachable, forConnect;
    auto downloaded = std::async (
        std::launch::async,
        [&] { return thrownBy ([&] { download (url.toString (false).toStdString(), destination, forDownload); }); });
    auto length = std::async (std::launch::async,
                              [&] { return thrownBy ([&] { getContentLength (url, forLength.stop, false); }); });
    auto reachable = std::async (std::launch::async, [&] { return isUrlReachable (url, forReachable.stop, false); });
    auto connectLength =
        std::async (std::launch::async,
                    [&] { return thrownBy ([&] { getContentLength (unconnectable, forConnect.stop, false); }); });

    const std::string tooSlow =
        "CURL: Timeout was reached: Operation too slow. Less than 1 bytes/sec transferred the last 1 seconds";
    EXPECT_EQ (downloaded.get(), tooSlow);
    EXPECT_EQ (length.get(), tooSlow);
    EXPECT_FALSE (reachable.get());
    EXPECT_EQ (silent.connections(), 15);
    EXPECT_THAT (connectLength.get(), StartsWith ("CURL: Timeout was reached: Failed to connect to 127.0.0.1 port "
                                                  + std::to_string (full.port) + " after 1"));
}

TEST_F (HttpDownloaderTest, AStopEndsEveryOperationOnAServerThatNeverAnswers)
{
    // With the default timeouts, only the stop ends them.
    varno::testing::SilentServer silent;
    const juce::URL url (silent.url ("file"));
    auto downloaded =
        std::async (std::launch::async, [&]
                    { return thrownBy ([&] { download (url.toString (false).toStdString(), destination, job); }); });
    auto length = std::async (std::launch::async, [&] { return getContentLength (url, job.stop, false); });
    auto reachable = std::async (std::launch::async, [&] { return isUrlReachable (url, job.stop, false); });
    while (silent.connections() < 3)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    std::this_thread::sleep_for (std::chrono::milliseconds (300));

    job.stop = true;
    const auto stopped = Clock::now();
    // libcurl asks about the stop once a second while it waits; the timeouts are far longer.
    const auto deadline = stopped + std::chrono::seconds (10);
    ASSERT_EQ (downloaded.wait_until (deadline), std::future_status::ready);
    ASSERT_EQ (length.wait_until (deadline), std::future_status::ready);
    ASSERT_EQ (reachable.wait_until (deadline), std::future_status::ready);
    EXPECT_EQ (downloaded.get(), "(nothing thrown)");
    EXPECT_EQ (length.get(), -1);
    EXPECT_FALSE (reachable.get());
    EXPECT_EQ (silent.connections(), 3) << "no attempt after the stop";
}

TEST (HttpLogging, UserInformationAndCredentialsNeverReachTheLog)
{
    struct Case
    {
        const char* logged;
        const char* expected;
    };
    const Case cases[] = {
        { "Authorization: Basic YW5uOnNlY3JldA==", "Authorization: Basic <hidden>" },
        { "proxy-authorization: Basic YW5uOnNlY3JldA==", "proxy-authorization: Basic <hidden>" },
        { "Authorization: YW5uOnNlY3JldA==", "Authorization: <hidden>" },
        { "Uses proxy env variable https_proxy == 'ann:s3cret@proxy.lan:3128'",
          "Uses proxy env variable https_proxy == '<hidden>@proxy.lan:3128'" },
        { "Uses proxy env variable http_proxy == 'socks5h://ann:s3cret@[::1]:1080'",
          "Uses proxy env variable http_proxy == 'socks5h://<hidden>@[::1]:1080'" },
        { "Proxy auth using Basic with user 'ann'", "Proxy auth using Basic with user '<hidden>'" },
        { "Issue another request to this URL: 'http://ann:s3cret@store.example.net/a.rar?x=1'",
          "Issue another request to this URL: 'http://<hidden>@store.example.net/a.rar?x=1'" },
        { "GET http://ann:p@ss@host:8080/x HTTP/1.1", "GET http://<hidden>@host:8080/x HTTP/1.1" },
        { "Connected to store.example.net (10.0.0.1) port 443", "Connected to store.example.net (10.0.0.1) port 443" },
        { "Location: https://cdn.example.net/a.rar?sig=1", "Location: https://cdn.example.net/a.rar?sig=1" },
        { "Authorization:", "Authorization:" },
        { "GET / HTTP/1.1\r\nAuthorization: Basic YW5uOnNlY3JldA==\r\nAccept: */*",
          "GET / HTTP/1.1\r\nAuthorization: Basic <hidden>\r\nAccept: */*" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (loggedDebugText (c.logged), c.expected);
}

TEST_F (HttpDownloaderTest, HttpLoggingHidesTheUserInformationOfTheLinkAndOfTheProxy)
{
    FileRoute route (server, "/file", body);
    const auto link = "http://ann:s3cret@" + server.url ("/file").substr (std::string ("http://").size());
    LogCapture log;
    {
        ScopedVariable noProxy ("no_proxy", "127.0.0.1");
        download (link, destination, job, true);
    }
    EXPECT_EQ (readBytes (destination), body);
    {
        // A proxy that refuses: five quick failures.
        ScopedVariable noProxy ("no_proxy", nullptr);
        ScopedVariable proxy ("http_proxy", "http://proxyuser:pr0xypass@127.0.0.1:1");
        EXPECT_FALSE (isUrlReachable (juce::URL (server.url ("/file")), job.stop, true));
    }

    const auto lines = log.lines();
    EXPECT_THAT (lines, ::testing::Contains (HasSubstr ("\r\nAuthorization: Basic <hidden>\r\n")));
    EXPECT_THAT (lines, ::testing::Contains (HasSubstr ("http://<hidden>@127.0.0.1:1")));
    for (const auto& line : lines)
        for (const char* secret : { "s3cret", "ann:", "'ann'", "YW5uOnMzY3JldA", "proxyuser", "pr0xypass" })
            EXPECT_THAT (line, ::testing::Not (HasSubstr (secret)));
}

TEST (ContentRange, TheWholeLengthIsTheNumberAfterTheLastSlashWithinTheIntegerRange)
{
    const std::pair<const char*, juce::int64> cases[] = {
        { "bytes */4096", 4096 },
        { "bytes 0-99/1234", 1234 },
        { "bytes */ 7 ", 7 },
        { "bytes */9223372036854775807", 9223372036854775807 },
        // Past the int64 range: no length, rather than the largest int64 in its place.
        { "bytes */9223372036854775808", -1 },
        { "bytes */99999999999999999999", -1 },
        { "bytes 0-99/*", -1 },
        { "bytes */-5", -1 },
        { "bytes */12a", -1 },
        { "", -1 },
    };
    for (const auto& [value, length] : cases)
    {
        SCOPED_TRACE (value);
        EXPECT_EQ (completeLengthOfContentRange (value), length);
    }
}
