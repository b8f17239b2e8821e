#include "products/test/ProductFixture.h"

#include <gmock/gmock.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

namespace varno::products::testing
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

namespace
{
/** A loopback server that takes every connection and never answers on it, until it is closed. */
class SilentServer
{
public:
    SilentServer()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&address), length) != 0
            || ::listen (listener, 16) != 0
            || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
            ADD_FAILURE() << "cannot listen on loopback";
        port = ntohs (address.sin_port);
    }

    /** Closing the listener ends the connections waiting in its queue: a client then hears the
        connection close. */
    ~SilentServer()
    {
        if (listener >= 0)
            ::close (listener);
    }

    juce::String url (const juce::String& path) const { return "http://127.0.0.1:" + juce::String (port) + path; }

private:
    int listener = -1;
    int port = 0;
};
} // namespace

class TorrentInstallTest : public ProductFixture
{
protected:
    TorrentInstallTest()
    {
        settings->setDirectDownload (false);
        const auto source = scratch / "source";
        varno::testing::writeBytes (source.getChildFile ("Choir.zyb"), containerBytes (300 * 1024, 7));
        EXPECT_TRUE (makeRar (served.getChildFile ("Choir.rar"), { source.getChildFile ("Choir.zyb") }));
        makeTorrent (served.getChildFile ("Choir.rar"), served.getChildFile ("Choir.torrent"));
    }

    /** A .torrent for `content` whose only source is the file server, as a web seed. */
    void makeTorrent (const juce::File& content, const juce::File& torrentFile)
    {
        testing::makeTorrent (content, torrentFile, files->url (""));
    }

    /** A product whose torrent's only file, or its folder (of two files, A.rar and readme.txt), is
        named "~"; the archive holds the contents of the served Choir.rar. */
    juce::String tildeProduct (bool asFolder)
    {
        const auto tildeRoot = scratch / (asFolder ? "tilde-folder" : "tilde-file");
        const juce::File tilde (tildeRoot.getFullPathName() + "/~");
        const auto content = asFolder ? juce::File (tilde.getFullPathName() + "/A.rar") : tilde;
        content.getParentDirectory().createDirectory();
        EXPECT_TRUE (served.getChildFile ("Choir.rar").copyFileTo (content));
        if (asFolder)
            varno::testing::writeBytes (juce::File (tilde.getFullPathName() + "/readme.txt"), "a second file");
        // The web seed serves the torrent's files under /files/, named as in the torrent.
        EXPECT_TRUE (tilde.moveFileTo (juce::File (served.getFullPathName() + "/~")));
        makeTorrent (juce::File (served.getFullPathName() + "/~"), served.getChildFile ("Tilde.torrent"));
        return soundBank (51, "Tilde", { "Choir.zyb" }, "Choir.rar", 1000, files->url ("Tilde.torrent"));
    }

    juce::String product()
    {
        return soundBank (50, "Choir", { "Choir.zyb" }, "Choir.rar", 1000, files->url ("Choir.torrent"));
    }

    bool fetched (const std::string& path) const
    {
        for (const auto& request : files->requests())
            if (request.method == "GET" && request.path == path)
                return true;
        return false;
    }

    juce::File tempFolder() const { return tmpFolder.getChildFile ("VarnoTavikTempFolder"); }
};

// The page's call returns at once, also when the .torrent's server never answers: whether the
// torrent is used is decided by the job's worker.
TEST_F (TorrentInstallTest, ADownloadCallNeverWaitsForTheTorrentServer)
{
    std::optional<SilentServer> silent (std::in_place);
    const auto bank =
        soundBank (52, "Quiet", { "Choir.zyb" }, "Choir.rar", 1000, silent->url ("/Quiet.torrent").toStdString());
    auto called = std::async (std::launch::async, [&] { call ("clientDownload", bank); });
    const bool returned = called.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    EXPECT_TRUE (returned) << "clientDownload waited for the .torrent's server";
    silent.reset(); // lets a waiting call (or the worker) hear the server close
    called.get();
    ASSERT_TRUE (waitUntilIdle (60000));
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr (R"({"type": "installSuccess", "id_product": 52)")));
}

TEST_F (TorrentInstallTest, InstallsFromTheWebSeed)
{
    call ("clientDownload", product());
    ASSERT_TRUE (waitUntilIdle (60000));
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr (R"({"type": "installSuccess", "id_product": 50)")));
    EXPECT_TRUE (installFolder.getChildFile ("Choir.zyb").existsAsFile());
    EXPECT_TRUE (fetched ("/files/Choir.torrent"));
    EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (TorrentInstallTest, ALocalSourceIsCheckedByTheTransferWhichFetchesOnlyWhatDiffers)
{
    const auto usb = scratch / "usb";
    settings->setLocalSources ({ usb });
    const auto archive = varno::testing::readBytes (served.getChildFile ("Choir.rar"));
    auto damaged = archive;
    damaged[damaged.size() / 2] = static_cast<char> (damaged[damaged.size() / 2] ^ 0x5a);
    struct Case
    {
        const char* what;
        std::string source;
        bool webSeedAsked;
    } cases[] = { { "intact", archive, false }, { "one byte damaged", damaged, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        varno::testing::writeBytes (usb.getChildFile ("Choir.rar"), c.source);
        const auto modified = usb.getChildFile ("Choir.rar").getLastModificationTime();
        files->bytesServed = 0;
        page.clear();
        call ("clientDownload", product());
        ASSERT_TRUE (waitUntilIdle (60000));
        EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr (R"({"type": "installSuccess", "id_product": 50)")));
        const auto sent = files->bytesServed.load() - served.getChildFile ("Choir.torrent").getSize();
        EXPECT_EQ (sent > 0, c.webSeedAsked) << sent << " bytes from the web seed";
        EXPECT_LT (sent, static_cast<juce::int64> (archive.size() / 2)) << "only the differing pieces";
        EXPECT_EQ (varno::testing::readBytes (usb.getChildFile ("Choir.rar")), c.source);
        EXPECT_EQ (usb.getChildFile ("Choir.rar").getLastModificationTime(), modified);
        EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        call ("clientDelete", product());
    }
}

// A job paused after its transfer extracts, when resumed, the archive the transfer produced.
TEST_F (TorrentInstallTest, ResumedAfterTheTransferExtractsTheDownloadedArchive)
{
    auto& hdLock = ops->getRunner().extractionSlot();
    hdLock.lock();
    call ("clientDownload", product());
    ASSERT_TRUE (waitFor (
        [&]
        {
            const auto job = ops->getJobTable().findJobByProduct (50);
            return job != nullptr && job->getStatus() == JobStatus::QueuingForHD;
        },
        60000));
    call ("clientPause", "50");
    ASSERT_TRUE (waitFor ([&] { return ! ops->getJobTable().findJobByProduct (50)->state.hasWorker(); }));
    EXPECT_TRUE (tempFolder().getChildFile ("50.transfer/Choir.rar").existsAsFile());
    hdLock.unlock();

    call ("clientResume", "50");
    ASSERT_TRUE (waitUntilIdle (60000));
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
    EXPECT_TRUE (installFolder.getChildFile ("Choir.zyb").existsAsFile());
    EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

// The page shows one bar for the download: fetching the small .torrent first must not fill it
// before the transfer itself starts again from nothing.
TEST_F (TorrentInstallTest, DownloadProgressNeverGoesBack)
{
    files->bytesPerSecond = 150 * 1024;
    call ("clientDownload", product());
    double highest = 0.0;
    juce::StringArray backwards;
    ASSERT_TRUE (waitFor (
        [&]
        {
            const auto job = ops->getJobTable().findJobByProduct (50);
            if (job == nullptr)
                return true;
            // The progress first: a stage that ends sets its status before it clears the progress.
            const double progress = job->progress;
            if (job->getStatus() == JobStatus::Downloading)
            {
                if (progress < highest)
                    backwards.add (juce::String (highest) + " -> " + juce::String (progress));
                highest = std::max (highest, progress);
            }
            return false;
        },
        60000));
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
    EXPECT_TRUE (backwards.isEmpty()) << backwards.joinIntoString (", ").toStdString();
}

// Two banks whose torrents name the same file: each transfer writes into a folder of its own job,
// so neither extracts, or deletes, the other's archive.
TEST_F (TorrentInstallTest, TwoTorrentsThatNameTheSameFileKeepApart)
{
    const auto source = scratch / "source-alto";
    varno::testing::writeBytes (source.getChildFile ("Alto.zyb"), containerBytes (200 * 1024, 8));
    const auto other = served.getChildFile ("alto/Choir.rar");
    ASSERT_TRUE (makeRar (other, { source.getChildFile ("Alto.zyb") }));
    testing::makeTorrent (other, served.getChildFile ("Alto.torrent"), files->url ("alto/"));
    const auto queued = [&] (juce::int64 id)
    {
        const auto job = ops->getJobTable().findJobByProduct (id);
        return job != nullptr && job->getStatus() == JobStatus::QueuingForHD;
    };

    // Both transfers end before either bank is extracted.
    auto& hdLock = ops->getRunner().extractionSlot();
    hdLock.lock();
    call ("clientDownload", product());
    ASSERT_TRUE (waitFor ([&] { return queued (50); }, 60000));
    call ("clientDownload",
          soundBank (53, "Alto", { "Alto.zyb" }, "alto/Choir.rar", 1000, files->url ("Alto.torrent")));
    ASSERT_TRUE (waitFor ([&] { return queued (53); }, 60000));
    hdLock.unlock();

    ASSERT_TRUE (waitUntilIdle (60000));
    EXPECT_THAT (page.notifications(),
                 UnorderedElementsAre (HasSubstr (R"({"type": "installSuccess", "id_product": 50)"),
                                       HasSubstr (R"({"type": "installSuccess", "id_product": 53)")));
    EXPECT_TRUE (installFolder.getChildFile ("Choir.zyb").existsAsFile());
    EXPECT_TRUE (installFolder.getChildFile ("Alto.zyb").existsAsFile());
    EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (TorrentInstallTest, CancelWhileQueuedDeletesTheArchive)
{
    auto& hdLock = ops->getRunner().extractionSlot();
    hdLock.lock();
    call ("clientDownload", product());
    ASSERT_TRUE (waitFor (
        [&]
        {
            const auto job = ops->getJobTable().findJobByProduct (50);
            return job != nullptr && job->getStatus() == JobStatus::QueuingForHD;
        },
        60000));
    call ("clientCancel", "50");
    ASSERT_TRUE (waitUntilIdle());
    hdLock.unlock();
    EXPECT_TRUE (page.notifications().empty());
    EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_FALSE (installFolder.getChildFile ("Choir.zyb").exists());
}
} // namespace varno::products::testing

namespace varno::products::testing
{
// A torrent whose file or folder is named "~" is fetched into the temporary folder; whatever the
// job then does with its files (pause and cancel, a failed install), the home folder stays as it was.
class TildeTorrentTest : public TorrentInstallTest
{
protected:
    TildeTorrentTest()
    {
        varno::testing::writeBytes (bashrc, "private");
        varno::testing::writeBytes (homeArchive, "the user's own file");
    }

    const juce::File home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    const juce::File bashrc{ home.getFullPathName() + "/.bashrc" };
    const juce::File homeArchive{ home.getFullPathName() + "/A.rar" };
};

TEST_F (TildeTorrentTest, FileNamedTildePausedAndCancelledDuringTheTransfer)
{
    files->bytesPerSecond = 40 * 1024;
    call ("clientDownload", tildeProduct (false));
    ASSERT_TRUE (waitFor (
        [&]
        {
            const auto job = ops->getJobTable().findJobByProduct (51);
            return job == nullptr || juce::File (tempFolder().getFullPathName() + "/51.transfer/~").exists();
        },
        60000));
    call ("clientPause", "51");
    ASSERT_TRUE (waitFor (
        [&]
        {
            const auto job = ops->getJobTable().findJobByProduct (51);
            return job == nullptr || ! job->state.hasWorker();
        }));
    call ("clientCancel", "51");
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (home.isDirectory());
    EXPECT_EQ (varno::testing::readBytes (bashrc), "private");
}

TEST_F (TildeTorrentTest, FolderNamedTildeWithAFailedInstall)
{
    call ("clientDownload", tildeProduct (true));
    ASSERT_TRUE (waitUntilIdle (60000));
    EXPECT_EQ (page.notifications().size(), 1u);
    EXPECT_EQ (varno::testing::readBytes (homeArchive), "the user's own file");
    EXPECT_EQ (varno::testing::readBytes (bashrc), "private");
}
} // namespace varno::products::testing
