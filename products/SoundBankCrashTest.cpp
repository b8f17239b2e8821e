// Installs cut short by a crash: a session of the product operations in a process of its own
// (products_install_child) is killed with SIGKILL during the download, the extraction and the
// integrity check of a sound bank. A new session over the same folders must then finish the install
// through the page's usual calls, never list a cut-short or unchecked container as installed, fetch
// only the rest of the archive, and leave no temporary or staging file behind.

#include "products/ProductsTestSupport.h"
#include "products/test/ChildStop.h"
#include "products/test/InstallChildProcess.h"
#include "products/test/ProductFixture.h"
#include "transfer/IntegrityCheck.h"

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace varno::products::testing
{
using ::testing::ElementsAre;

namespace
{
class SoundBankCrashTest : public ProductFixture
{
protected:
    juce::File tempFolder() const { return tmpFolder.getChildFile ("VarnoTavikTempFolder"); }

    /** Every container in the folder and below it, hidden folders included. */
    static juce::Array<juce::File> containersBelow (const juce::File& folder, const juce::String& pattern = "*.zyb")
    {
        return folder.findChildFiles (juce::File::findFiles, true, pattern);
    }

    void expectEveryContainerIntact()
    {
        for (const auto& container : containersBelow (installFolder))
        {
            std::atomic<bool> stop{ false };
            std::atomic<double> progress{ 0.0 }, speed{ 0.0 };
            EXPECT_EQ (transfer::checkContainerIntegrity (container, stop, progress, speed),
                       transfer::IntegrityOutcome::intact)
                << container.getFullPathName();
        }
    }

    /** The archive was fetched, by the requests after the first `requestsBefore`, from where the
        killed session's copy ended (`kept` bytes), never from its start. */
    void expectFetchedFrom (size_t requestsBefore, juce::int64 kept)
    {
        const auto requests = files->requests();
        int fetches = 0;
        for (auto r = requests.begin() + static_cast<std::ptrdiff_t> (requestsBefore); r != requests.end(); ++r)
        {
            if (r->method != "GET")
                continue;
            ++fetches;
            EXPECT_EQ (r->range, "bytes=" + std::to_string (kept) + "-");
        }
        EXPECT_GE (fetches, 1);
    }

    InstallChildProcess child{ scratch.get() };
};
} // namespace

TEST_F (SoundBankCrashTest, AnInstallKilledInAnyStageIsFinishedByTheNextSession)
{
    constexpr int containerBody = 3 * 1024 * 1024;
    struct Case
    {
        const char* stage;
        juce::int64 id;
        const char* container;
    };
    const Case cases[] = { { "download", 71, "Felt Piano.zyb" },
                           { "extraction", 72, "Upright Piano.zyb" },
                           { "check", 73, "Grand Piano.zyb" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stage);
        if (juce::String (c.stage) == "extraction" && ! childStopsMidWrite)
            continue; // the stop at 1 MiB written needs the file size limit (Linux)
        const auto archiveName =
            juce::String (c.container).removeCharacters (" ").replace (".zyb", ".rar").toStdString();
        serveArchive (archiveName, { c.container }, containerBody, {}, static_cast<int> (c.id));
        const auto product = soundBank (c.id, c.container, { c.container }, archiveName);
        const auto served = this->served.getChildFile (archiveName);

        // The session in this process ends first: the other one is the only session until the
        // restart below (ending a session empties the temporary folder it would share).
        ops->close();
        ops.reset();
        const bool duringDownload = juce::String (c.stage) == "download";
        files->bytesPerSecond = duringDownload ? 256 * 1024 : 0;
        child.start (duringDownload ? "none" : c.stage, product);
        const auto partial = [&]
        {
            const auto found = tempFolder().findChildFiles (juce::File::findFiles, false);
            return found.size() == 1 ? found.getFirst() : juce::File();
        };
        ASSERT_TRUE (child.waitUntilStopped ([&] { return duringDownload && partial().getSize() > 64 * 1024; }));
        child.kill();
        files->bytesPerSecond = 0;

        // What the killed session left: part of the archive, or all of it and (killed while
        // extracting) a container cut short at 1 MiB.
        const auto kept = partial().getSize();
        if (duringDownload)
            EXPECT_LT (kept, served.getSize());
        else
            EXPECT_EQ (kept, served.getSize());
        if (juce::String (c.stage) == "extraction")
        {
            const auto stubs = containersBelow (installFolder, c.container);
            ASSERT_EQ (stubs.size(), 1);
            EXPECT_EQ (stubs.getFirst().getSize(), 1 << 20);
        }
        // The server records a request once it has ended: the killed session's own fetch first.
        ASSERT_TRUE (waitFor (
            [&]
            {
                for (const auto& r : files->requests())
                    if (r.method == "GET" && r.path == "/files/" + archiveName)
                        return true;
                return false;
            }));
        const auto requestsBefore = files->requests().size();

        // The next session: the page lists its products, which carries the install on. The
        // carried-on install waits at its check until that listing has answered, which must see
        // the bank not installed yet however fast the rest of the install runs.
        auto listed = std::make_shared<std::atomic<bool>> (false);
        onStage = [listed] (const Job& job)
        {
            if (job.getStatus() == JobStatus::CheckingIntegrity)
                while (! listed->load() && ! job.stopRequested())
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
        };
        restart();
        page.clear();
        EXPECT_EQ (juce::JSON::toString (call ("clientProducts", "[" + product + "]"), true),
                   "[{\"id\": " + juce::String (c.id)
                       + ", \"path\": \"\", \"installed\": false, \"version\": \"0.0.0\"}]");
        listed->store (true);
        EXPECT_TRUE (ops->hasJobs());
        ASSERT_TRUE (waitUntilIdle (60000));
        const auto installed = installFolder.getChildFile (c.container);
        EXPECT_THAT (page.notifications(),
                     ElementsAre ("[\"notify\", {\"type\": \"installSuccess\", \"id_product\": " + std::to_string (c.id)
                                  + ", \"path\": \"" + jsonText (installed) + "\"}]"));
        EXPECT_EQ (juce::JSON::toString (call ("clientProducts", "[" + product + "]"), true).toStdString(),
                   "[{\"id\": " + std::to_string (c.id) + ", \"path\": \"" + jsonText (installed)
                       + "\", \"installed\": true, \"version\": \"0.0.0\"}]");

        expectEveryContainerIntact();
        EXPECT_EQ (installed.getSize(), containerBody + 24);
        expectFetchedFrom (requestsBefore, kept);

        EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_FALSE (installFolder.getChildFile (".varno-staging").exists());
    }
}

// A torrent install killed while it extracts: its .torrent and the transfer's files stay, and the
// next session carries the install on from them without fetching the archive again.
TEST_F (SoundBankCrashTest, ATorrentInstallKilledAfterItsTransferIsFinishedByTheNextSession)
{
    serveArchive ("Choir.rar", { "Choir.zyb" }, 3 * 1024 * 1024, {}, 74);
    makeTorrent (served.getChildFile ("Choir.rar"), served.getChildFile ("Choir.torrent"), files->url (""));
    const auto product = soundBank (74, "Choir", { "Choir.zyb" }, "Choir.rar", 1000, files->url ("Choir.torrent"));

    ops->close();
    ops.reset();
    child.start ("extraction", product, true);
    ASSERT_TRUE (child.waitUntilStopped());
    child.kill();
    ASSERT_TRUE (waitFor (
        [&]
        {
            for (const auto& r : files->requests())
                if (r.method == "GET" && r.path == "/files/Choir.rar")
                    return true;
            return false;
        }));
    const auto requestsBefore = files->requests().size();

    settings->setDirectDownload (false);
    restart();
    page.clear();
    call ("clientProducts", "[" + product + "]");
    EXPECT_TRUE (ops->hasJobs());
    ASSERT_TRUE (waitUntilIdle (60000));
    const auto installed = installFolder.getChildFile ("Choir.zyb");
    EXPECT_THAT (page.notifications(), ElementsAre ("[\"notify\", {\"type\": \"installSuccess\", \"id_product\": 74, "
                                                    "\"path\": \""
                                                    + jsonText (installed) + "\"}]"));
    expectEveryContainerIntact();
    const auto requests = files->requests();
    for (auto r = requests.begin() + static_cast<std::ptrdiff_t> (requestsBefore); r != requests.end(); ++r)
        EXPECT_NE (r->path, "/files/Choir.rar") << "the archive was fetched again";
    EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_FALSE (installFolder.getChildFile (".varno-staging").exists());
}
} // namespace varno::products::testing
