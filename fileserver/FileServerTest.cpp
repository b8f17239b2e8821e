#include "fileserver/FileServer.h"

#include "base/ChildPath.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>

using varno::FileServer;
using varno::testing::ScratchFolder;
using varno::testing::writeBytes;

namespace
{
using Clock = std::chrono::steady_clock;

// Makes each byte depend on its offset, so a range taken from the wrong place fails the
// comparison; the i / 251 term breaks the 256-byte period of i * 7, e.g. byte 0 is 0 but byte 256
// is (1792 + 1) & 0xff = 1.
std::string bytesOf (size_t size)
{
    std::string bytes (size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char> ((i * 7 + i / 251) & 0xff);
    return bytes;
}

struct FileServerTest : ::testing::Test
{
    ScratchFolder folder{ "served" };
    // 3 * 1024 * 1024 + 17 = 3145745 bytes, shared by every test as the file and blob content.
    const std::string body = bytesOf (3 * 1024 * 1024 + 17);
};
} // namespace

TEST_F (FileServerTest, ServesFilesAndBlobsWholeAndInRanges)
{
    writeBytes (folder / "a/bank.rar", body);
    FileServer server (folder.get(), "/files/");
    server.addBlob ("blob.bin", body);
    ASSERT_GT (server.start(), 0);
    httplib::Client client ("127.0.0.1", server.getPort());

    // Each name gets four requests, in order: whole GET, open-ended range, closed range, HEAD.
    for (const std::string name : { "a/bank.rar", "blob.bin" })
    {
        SCOPED_TRACE (name);
        const auto whole = client.Get (("/files/" + name).c_str());
        ASSERT_TRUE (whole);
        EXPECT_EQ (whole->status, 200);
        EXPECT_TRUE (whole->body == body);

        // An open-ended range runs to the last byte, so Content-Range reads "bytes
        // 1000-3145744/3145745".
        const auto part = client.Get (("/files/" + name).c_str(), { { "Range", "bytes=1000-" } });
        ASSERT_TRUE (part);
        EXPECT_EQ (part->status, 206);
        EXPECT_EQ (part->get_header_value ("Content-Range"),
                   "bytes 1000-" + std::to_string (body.size() - 1) + "/" + std::to_string (body.size()));
        EXPECT_TRUE (part->body == body.substr (1000));

        // Both ends of an HTTP byte range are inclusive, so 5-9 is five bytes.
        const auto middle = client.Get (("/files/" + name).c_str(), { { "Range", "bytes=5-9" } });
        ASSERT_TRUE (middle);
        EXPECT_EQ (middle->status, 206);
        EXPECT_EQ (middle->body, body.substr (5, 5));

        const auto head = client.Head (("/files/" + name).c_str());
        ASSERT_TRUE (head);
        EXPECT_EQ (head->status, 200);
        EXPECT_EQ (head->get_header_value ("Content-Length"), std::to_string (body.size()));
        EXPECT_TRUE (head->body.empty());
    }

    // Two names times four requests gives 8 records in arrival order: index 1 is the first name's
    // open range and index 3 its HEAD.
    const auto seen = server.requests();
    ASSERT_EQ (seen.size(), 8u);
    EXPECT_EQ (seen[1].method, "GET");
    EXPECT_EQ (seen[1].path, "/files/a/bank.rar");
    EXPECT_EQ (seen[1].range, "bytes=1000-");
    EXPECT_EQ (seen[3].method, "HEAD");
}

TEST_F (FileServerTest, NamesStayInsideTheFolder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    writeBytes (home.getChildFile ("outside.txt"), "the user's own file");
    writeBytes (folder / "beside.txt", "beside the served folder");
    // childPath places a file literally named "~" inside the served folder, so that "/%7E" can
    // show a tilde is taken as a name and not as the home folder.
    writeBytes (*varno::childPath (folder / "files", "~"), "a file named ~");

    FileServer server (folder / "files");
    ASSERT_GT (server.start(), 0);
    httplib::Client client ("127.0.0.1", server.getPort());

    struct Case
    {
        const char* path;
        int status;
    };
    // Only the escaped tilde may succeed; the rest try the home folder, parent steps (plain,
    // percent-encoded and after a subfolder), an absolute path, a missing file and the folder
    // itself.
    for (const auto& c : std::vector<Case>{ { "/%7E", 200 },
                                            { "/~/outside.txt", 404 },
                                            { "/../beside.txt", 404 },
                                            { "/%2E%2E/beside.txt", 404 },
                                            { "/a/../../beside.txt", 404 },
                                            { "//etc/passwd", 404 },
                                            { "/absent", 404 },
                                            { "/", 404 } })
    {
        SCOPED_TRACE (c.path);
        const auto answer = client.Get (c.path);
        ASSERT_TRUE (answer);
        EXPECT_EQ (answer->status, c.status);
        if (c.status == 200)
        {
            EXPECT_EQ (answer->body, "a file named ~");
        }
    }
}

TEST_F (FileServerTest, PacingHoldsForAnswersBeingSentAndTheDestructorEndsThem)
{
    writeBytes (folder / "bank.rar", body);
    auto server = std::make_unique<FileServer> (folder.get());
    ASSERT_GT (server->start(), 0);
    httplib::Client client ("127.0.0.1", server->getPort());

    // At 200 KiB/s the 100 KiB range needs about half a second, so the check below allows 400 ms
    // of slack.
    server->bytesPerSecond = 200 * 1024;
    auto start = Clock::now();
    const auto paced = client.Get ("/bank.rar", { { "Range", "bytes=0-102399" } });
    ASSERT_TRUE (paced);
    EXPECT_EQ (paced->body.size(), 100u * 1024);
    EXPECT_GE (Clock::now() - start, std::chrono::milliseconds (400));

    // A whole answer at 100 KiB/s would take half a minute; the destructor ends it at once.
    server->bytesPerSecond = 100 * 1024;
    auto download = std::async (std::launch::async, [&client] { return client.Get ("/bank.rar"); });
    const auto sending = Clock::now();
    // Polls until at least 200 KiB have been counted as served, so the destructor runs while an
    // answer is still being sent, and gives up after 10 seconds.
    while (server->bytesServed.load() < 200 * 1024 && Clock::now() - sending < std::chrono::seconds (10))
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_GE (server->bytesServed.load(), 200 * 1024);
    start = Clock::now();
    // Destroying the server must return within 2 seconds, not wait out the paced download.
    server.reset();
    EXPECT_LT (Clock::now() - start, std::chrono::seconds (2));
    const auto cut = download.get();
    // The cut download may end as a failed request or as a truncated body; both pass.
    EXPECT_TRUE (! cut || cut->body.size() < body.size());
}
