// BitTorrent downloads against real parts on loopback: torrents made here with libtorrent's
// create_torrent, a web seed served by a local HTTP server with byte ranges, a second libtorrent
// session seeding to us through a small local tracker.

#include "transfer/TorrentManager.h"

#include "transfer/DownloadRate.h"
#include "transfer/LanPeers.h"
#include "transfer/NetworkConditions.h"

#include "base/ChildPath.h"
#include "fileserver/FileServer.h"
#include "testing/TestSupport.h"
#include "transfer/test/LocalServer.h"
#include "transfer/test/TestSystem.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

namespace varno::transfer
{
namespace
{
using varno::testing::readBytes;
using varno::testing::runMessageLoopUntil;
using varno::testing::ScratchFolder;
using varno::testing::writeBytes;

std::string randomBytes (size_t size, juce::int64 seed)
{
    juce::Random random (seed);
    std::string bytes (size, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char> (random.nextInt (256));
    return bytes;
}

/** Writes a .torrent describing `content` (a file or a folder) and returns its file. `format` is
    libtorrent's: hybrid (v1 and v2) by default, or create_torrent::v1_only or v2_only. */
juce::File makeTorrent (const juce::File& content, const juce::File& torrentFile, const std::string& webSeed = {},
                        const std::string& tracker = {}, lt::create_flags_t format = {})
{
    lt::file_storage storage;
    lt::add_files (storage, content.getFullPathName().toStdString());
    lt::create_torrent maker (storage, 0, format);
    if (! webSeed.empty())
        maker.add_url_seed (webSeed);
    if (! tracker.empty())
        maker.add_tracker (tracker);
    lt::set_piece_hashes (maker, content.getParentDirectory().getFullPathName().toStdString());

    std::vector<char> encoded;
    lt::bencode (std::back_inserter (encoded), maker.generate());
    writeBytes (torrentFile, std::string (encoded.begin(), encoded.end()));
    return torrentFile;
}

/** A web seed: the files under a folder, with byte ranges, from the start. */
struct WebSeedServer : varno::FileServer
{
    explicit WebSeedServer (juce::File rootFolder) : FileServer (std::move (rootFolder)) { start(); }
};

/** The pace of a slow web seed: 16 KiB every 20 ms. */
constexpr juce::int64 slowSeedBytesPerSecond = 800 * 1024;

/** A tracker's announce route that answers every announce with one peer, counting the announces. */
httplib::Server::Handler announceWithPeer (int peerPort, std::atomic<int>& announces)
{
    return [peerPort, &announces] (const httplib::Request&, httplib::Response& response)
    {
        ++announces;
        const char peer[] = {
            127, 0, 0, 1, static_cast<char> ((peerPort >> 8) & 0xff), static_cast<char> (peerPort & 0xff)
        };
        response.set_content ("d8:intervali5e5:peers6:" + std::string (peer, sizeof (peer)) + "e", "text/plain");
    };
}

/** The folder of extra certificate authorities that OpenSSL trusts in this process (SSL_CERT_DIR,
    files named after the subject hash). It is set before any test runs because the torrent session
    reads it once, when the first test makes the session. */
juce::File trustedAuthorities()
{
    return varno::testing::testHome().getChildFile ("trusted-authorities");
}

class TrustedAuthoritiesEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        trustedAuthorities().createDirectory();
        varno::transfer::test::setVariable ("SSL_CERT_DIR", trustedAuthorities().getFullPathName().toRawUTF8());
    }
};

[[maybe_unused]] const auto* const trustedAuthoritiesEnvironment =
    ::testing::AddGlobalTestEnvironment (new TrustedAuthoritiesEnvironment);

void trust (const varno::testing::Certificate& authority)
{
    char name[32];
    std::snprintf (name, sizeof (name), "%08lx.0", X509_subject_name_hash (authority.certificate));
    writeBytes (trustedAuthorities().getChildFile (name), authority.pem());
}

/** A second libtorrent session that seeds one torrent from `folder` on a loopback port. */
class Seeder
{
public:
    Seeder()
    {
        lt::settings_pack pack;
        pack.set_str (lt::settings_pack::listen_interfaces, "127.0.0.1:0");
        pack.set_bool (lt::settings_pack::enable_dht, false);
        pack.set_bool (lt::settings_pack::enable_lsd, false);
        pack.set_bool (lt::settings_pack::enable_upnp, false);
        pack.set_bool (lt::settings_pack::enable_natpmp, false);
        pack.set_bool (lt::settings_pack::enable_outgoing_utp, false);
        pack.set_bool (lt::settings_pack::enable_incoming_utp, false);
        session = std::make_unique<lt::session> (std::move (pack));
        runMessageLoopUntil ([this] { return session->listen_port() != 0; }, 5000);
    }

    int port() const { return session->listen_port(); }

    void seed (const juce::File& torrentFile, const juce::File& folder)
    {
        // The seeder does not announce: the tracker would hand it its own address, and the
        // connection to itself would take the one connection per address that the downloader
        // needs.
        auto info = std::make_shared<lt::torrent_info> (torrentFile.getFullPathName().toStdString());
        info->clear_trackers();
        lt::add_torrent_params params;
        params.ti = std::move (info);
        params.save_path = folder.getFullPathName().toStdString();
        params.flags |= lt::torrent_flags::seed_mode;
        params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
        session->add_torrent (std::move (params));
    }

    /** Starts downloading the torrent into `folder` from the peer at 127.0.0.1:`peerPort` alone. */
    lt::torrent_handle fetch (const juce::File& torrentFile, const juce::File& folder, int peerPort)
    {
        auto info = std::make_shared<lt::torrent_info> (torrentFile.getFullPathName().toStdString());
        info->clear_trackers();
        lt::add_torrent_params params;
        params.ti = std::move (info);
        params.save_path = folder.getFullPathName().toStdString();
        params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
        auto handle = session->add_torrent (std::move (params));
        handle.connect_peer (lt::tcp::endpoint (lt::make_address ("127.0.0.1"), static_cast<std::uint16_t> (peerPort)));
        return handle;
    }

private:
    std::unique_ptr<lt::session> session;
};

/** One downloadTorrent call on a worker thread, as a job's worker makes it. */
struct Transfer
{
    std::atomic<bool> stop{ false };
    std::atomic<double> progress{ 0.0 };
    std::atomic<double> speed{ 0.0 };
    std::atomic<bool> done{ false };
    juce::Array<juce::File> files;
    std::string error;
    std::thread thread;

    void start (const juce::File& torrentFile, const juce::File& folder)
    {
        thread = std::thread (
            [this, torrentFile, folder]
            {
                try
                {
                    TorrentManager::downloadTorrent (torrentFile, folder, files, stop, progress, speed);
                }
                catch (const std::exception& e)
                {
                    error = e.what();
                }
                done = true;
            });
    }

    bool waitDone (int timeoutMs = 30000)
    {
        return runMessageLoopUntil ([this] { return done.load(); }, timeoutMs);
    }

    ~Transfer()
    {
        if (thread.joinable())
        {
            stop = true;
            waitDone (10000);
            thread.join();
        }
    }
};

std::vector<juce::String> relativePaths (const juce::Array<juce::File>& files, const juce::File& folder)
{
    std::vector<juce::String> paths;
    for (const auto& file : files)
        paths.push_back (file.getRelativePathFrom (folder).replaceCharacter (juce::File::getSeparatorChar(), '/'));
    return paths;
}

//==============================================================================
class TorrentManagerTest : public ::testing::Test
{
protected:
    ScratchFolder source{ "torrent-source" };
    ScratchFolder destination{ "torrent-destination" };
    ScratchFolder torrents{ "torrents" };
};

struct WebSeedCase
{
    const char* name;
    std::vector<std::pair<std::string, size_t>> files; // path under the source folder, size
    std::string content;                               // the file or folder the torrent describes
    std::vector<juce::String> expectedFiles;           // relative to the save folder, in order
    lt::create_flags_t format = {};                    // hybrid unless given
};

// Torrents of each format are downloaded: v1 (as the demo store makes them), hybrid (libtorrent's
// default, as other tools make them; with several files, padded to whole pieces) and v2.
TEST_F (TorrentManagerTest, DownloadsFromWebSeedAndListsFilesInTorrentOrder)
{
    const std::vector<WebSeedCase> cases = {
        { "single file", { { "sounds.rar", 3 * 1024 * 1024 + 123 } }, "sounds.rar", { "sounds.rar" } },
        { "several files",
          { { "Bank/readme.txt", 1000 }, { "Bank/Data/b.bin", 1536 * 1024 }, { "Bank/c.bin", 700 * 1000 } },
          "Bank",
          { "Bank/Data/b.bin", "Bank/c.bin", "Bank/readme.txt" } },
        { "single file, v1 only",
          { { "v1.rar", 3 * 1024 * 1024 + 123 } },
          "v1.rar",
          { "v1.rar" },
          lt::create_torrent::v1_only },
        { "several files, v1 only",
          { { "V1Bank/a.bin", 1000 }, { "V1Bank/b.bin", 1536 * 1024 + 7 } },
          "V1Bank",
          { "V1Bank/a.bin", "V1Bank/b.bin" },
          lt::create_torrent::v1_only },
        { "several files, v2 only",
          { { "V2Bank/a.bin", 1000 }, { "V2Bank/b.bin", 1536 * 1024 + 7 } },
          "V2Bank",
          { "V2Bank/a.bin", "V2Bank/b.bin" },
          lt::create_torrent::v2_only },
    };

    WebSeedServer server (source.get());
    int seed = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto& [path, size] : c.files)
            writeBytes (source / path, randomBytes (size, seed++));

        const auto content = source / c.content;
        const auto webSeed = content.isDirectory() ? server.url() : server.url (c.content);
        const auto torrentFile = makeTorrent (content, torrents / (c.content + ".torrent"), webSeed, {}, c.format);

        juce::int64 size = 0;
        for (const auto& entry : c.files)
            size += static_cast<juce::int64> (entry.second);
        EXPECT_EQ (TorrentManager::getTorrentSize (torrentFile), size);

        Transfer transfer;
        transfer.start (torrentFile, destination.get());
        ASSERT_TRUE (transfer.waitDone());
        EXPECT_EQ (transfer.error, "");
        EXPECT_EQ (transfer.progress.load(), 1.0);
        EXPECT_EQ (relativePaths (transfer.files, destination.get()), c.expectedFiles);
        for (const auto& [path, size] : c.files)
        {
            EXPECT_EQ (readBytes (destination / path), readBytes (source / path)) << path;
            // The user's downloads, and the folders they lie in, are the user's alone.
            if (! varno::testing::filesHavePermissionBits)
                continue;
            EXPECT_EQ (varno::testing::permissionsOf (destination / path), 0600) << path;
            for (auto folder = (destination / path).getParentDirectory(); folder.isAChildOf (destination.get());
                 folder = folder.getParentDirectory())
                EXPECT_EQ (varno::testing::permissionsOf (folder), 0700) << folder.getFullPathName();
        }
    }
}

TEST_F (TorrentManagerTest, NamesStartingWithTildeStayInsideTheSaveFolder)
{
    // "~" is an ordinary name in a torrent; it must never stand for the home folder.
    struct Case
    {
        const char* name;
        std::vector<std::string> files; // under the source folder
        std::vector<juce::String> expectedFiles;
    };
    const std::vector<Case> cases = {
        { "single file named ~", { "~" }, { "~" } },
        { "several files in a folder named ~", { "~/a.bin", "~/~/b.bin" }, { "~/a.bin", "~/~/b.bin" } },
    };

    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    writeBytes (home.getChildFile ("keep.txt"), "the user's own file");
    WebSeedServer server (source.get());
    int seed = 20;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (const auto& path : c.files)
            writeBytes (*childPath (source.get(), path), randomBytes (200 * 1000, seed++));

        const auto content = *childPath (source.get(), "~");
        const auto webSeed = content.isDirectory() ? server.url() : server.url ("~");
        const auto torrentFile = makeTorrent (content, torrents / (juce::String (seed) + ".torrent"), webSeed);

        Transfer transfer;
        transfer.start (torrentFile, destination.get());
        ASSERT_TRUE (transfer.waitDone());
        EXPECT_EQ (transfer.error, "");
        EXPECT_EQ (relativePaths (transfer.files, destination.get()), c.expectedFiles);
        for (const auto& path : c.files)
            EXPECT_EQ (readBytes (*childPath (destination.get(), path)), readBytes (*childPath (source.get(), path)))
                << path;
        EXPECT_EQ (readBytes (home.getChildFile ("keep.txt")), "the user's own file");

        content.deleteRecursively();
        childPath (destination.get(), "~")->deleteRecursively();
    }
}

TEST_F (TorrentManagerTest, DownloadsFromPeerFoundThroughTracker)
{
    writeBytes (source / "Pack/one.bin", randomBytes (2 * 1024 * 1024 + 5, 7));
    writeBytes (source / "Pack/two.bin", randomBytes (300 * 1000, 8));

    Seeder seeder;
    ASSERT_NE (seeder.port(), 0);
    std::atomic<int> announces{ 0 };
    varno::testing::LocalServer tracker;
    tracker.server().Get ("/announce", announceWithPeer (seeder.port(), announces));
    tracker.start();
    const auto torrentFile = makeTorrent (source / "Pack", torrents / "pack.torrent", {}, tracker.url ("/announce"));
    seeder.seed (torrentFile, source.get());

    Transfer transfer;
    transfer.start (torrentFile, destination.get());
    ASSERT_TRUE (transfer.waitDone (60000));
    EXPECT_EQ (transfer.error, "");
    EXPECT_EQ (readBytes (destination / "Pack/one.bin"), readBytes (source / "Pack/one.bin"));
    EXPECT_EQ (readBytes (destination / "Pack/two.bin"), readBytes (source / "Pack/two.bin"));
}

TEST_F (TorrentManagerTest, FilesAlreadyCompleteInSaveFolderFinishWithoutPeers)
{
    const auto data = randomBytes (1024 * 1024 + 17, 3);
    writeBytes (destination / "ready.rar", data);
    const auto torrentFile = makeTorrent (destination / "ready.rar", torrents / "ready.torrent");

    Transfer transfer;
    transfer.start (torrentFile, destination.get());
    ASSERT_TRUE (transfer.waitDone());
    EXPECT_EQ (transfer.error, "");
    EXPECT_FALSE (transfer.stop.load());
    EXPECT_EQ (readBytes (destination / "ready.rar"), data);
    if (varno::testing::filesHavePermissionBits)
    {
        EXPECT_EQ (varno::testing::permissionsOf (destination / "ready.rar"), 0600) << "tightened, its bytes kept";
    }
}

TEST_F (TorrentManagerTest, StopReturnsPromptlyKeepsPartialFilesAndNextCallCompletes)
{
    const auto data = randomBytes (8 * 1024 * 1024, 4);
    writeBytes (source / "slow.rar", data);
    WebSeedServer server (source.get());
    server.bytesPerSecond = slowSeedBytesPerSecond;
    const auto torrentFile = makeTorrent (source / "slow.rar", torrents / "slow.torrent", server.url ("slow.rar"));

    {
        Transfer transfer;
        transfer.start (torrentFile, destination.get());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return server.bytesServed.load() > 256 * 1024; }));
        EXPECT_FALSE (transfer.done.load());

        const auto stopTime = juce::Time::getMillisecondCounter();
        transfer.stop = true;
        ASSERT_TRUE (transfer.waitDone (5000));
        EXPECT_LT (juce::Time::getMillisecondCounter() - stopTime, 2000u);
        EXPECT_EQ (transfer.error, "");
        EXPECT_TRUE ((destination / "slow.rar").existsAsFile());
        EXPECT_NE (readBytes (destination / "slow.rar"), data);
    }

    // Resuming is a new call into the same folder: the pieces already there are kept.
    server.bytesPerSecond = 0;
    const auto servedBeforeResume = server.bytesServed.load();
    Transfer resumed;
    resumed.start (torrentFile, destination.get());
    ASSERT_TRUE (resumed.waitDone());
    EXPECT_EQ (resumed.error, "");
    EXPECT_EQ (readBytes (destination / "slow.rar"), data);
    EXPECT_LT (server.bytesServed.load() - servedBeforeResume, static_cast<juce::int64> (data.size()));
}

TEST_F (TorrentManagerTest, SpeedMovesWithTheFirstProgressAndProgressNeverGoesBack)
{
    const auto data = randomBytes (6 * 1024 * 1024, 12);
    writeBytes (source / "paced.rar", data);
    WebSeedServer server (source.get());
    server.bytesPerSecond = slowSeedBytesPerSecond;
    const auto torrentFile = makeTorrent (source / "paced.rar", torrents / "paced.torrent", server.url ("paced.rar"));

    Transfer transfer;
    transfer.start (torrentFile, destination.get());

    // The first progress a page sees comes with the speed of the data that made it.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return transfer.progress.load() > 0.0 || transfer.done.load(); }));
    ASSERT_FALSE (transfer.done.load()) << transfer.error;
    EXPECT_GT (transfer.speed.load(), 0.0);

    double highest = transfer.progress.load();
    bool wentBack = false;
    runMessageLoopUntil (
        [&]
        {
            const auto now = transfer.progress.load();
            wentBack = wentBack || now < highest;
            highest = std::max (highest, now);
            return transfer.done.load();
        },
        2000);
    EXPECT_FALSE (wentBack);
}

TEST_F (TorrentManagerTest, TheSpeedLimitHoldsForLoopbackPeersAndIsLiftedAtOnce)
{
    struct LimitLifted
    {
        ~LimitLifted() { setDownloadRateLimit (0); }
    } liftedAtTheEnd;

    const auto data = randomBytes (6 * 1024 * 1024, 21);
    writeBytes (source / "limited.rar", data);
    WebSeedServer server (source.get());
    const auto torrentFile =
        makeTorrent (source / "limited.rar", torrents / "limited.torrent", server.url ("limited.rar"));

    setDownloadRateLimit (1024 * 1024);
    Transfer transfer;
    transfer.start (torrentFile, destination.get());
    // Unlimited, this web seed on loopback delivers the whole file well within two seconds.
    runMessageLoopUntil ([&] { return transfer.done.load(); }, 2000);
    ASSERT_FALSE (transfer.done.load()) << transfer.error;
    // About 2 MiB of the 6 at 1 MiB/s.
    EXPECT_LT (transfer.progress.load(), 0.6);

    // The running transfer takes the change without being started again.
    setDownloadRateLimit (0);
    const auto lifted = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (transfer.waitDone (15000));
    EXPECT_EQ (transfer.error, "");
    EXPECT_LT (juce::Time::getMillisecondCounter() - lifted, 3000u);
    EXPECT_EQ (readBytes (destination / "limited.rar"), data);
}

// The only source is a peer named in the LAN peers: no tracker, no web seed, and a seeder that
// neither sends nor hears local discovery. Once finished, the torrent goes on seeding from where
// it lies, to another session on this machine, until its file is deleted.
TEST_F (TorrentManagerTest, LanPeersAreConnectedAndAFinishedTorrentSeedsUntilItsFileGoes)
{
    struct PeersForgotten
    {
        ~PeersForgotten() { setLanPeers ({}); }
    } forgottenAtTheEnd;

    const auto data = randomBytes (3 * 1024 * 1024 + 99, 31);
    writeBytes (source / "shared.rar", data);
    const auto torrentFile = makeTorrent (source / "shared.rar", torrents / "shared.torrent");
    Seeder seeder;
    ASSERT_NE (seeder.port(), 0);
    seeder.seed (torrentFile, source.get());

    setLanPeers ({ "127.0.0.1:" + juce::String (seeder.port()) });
    Transfer transfer;
    transfer.start (torrentFile, destination.get());
    ASSERT_TRUE (transfer.waitDone (60000));
    ASSERT_EQ (transfer.error, "");
    EXPECT_EQ (readBytes (destination / "shared.rar"), data);

    const auto archive = destination / "shared.rar";
    EXPECT_TRUE (TorrentManager::isSeeding (archive));
    ASSERT_NE (TorrentManager::listenPort(), 0);
    ScratchFolder elsewhere{ "torrent-lan-machine" };
    Seeder otherMachine;
    const auto fetched = otherMachine.fetch (torrentFile, elsewhere.get(), TorrentManager::listenPort());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return fetched.status().is_seeding; }, 60000));
    EXPECT_EQ (readBytes (elsewhere / "shared.rar"), data);

    ASSERT_TRUE (archive.deleteFile());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! TorrentManager::isSeeding (archive); }, 5000));

    // The same torrent again, now that its seed has gone: downloaded anew, not refused.
    Transfer again;
    again.start (torrentFile, destination.get());
    ASSERT_TRUE (again.waitDone (60000));
    EXPECT_EQ (again.error, "");
    EXPECT_EQ (readBytes (archive), data);
}

// A torrent still seeding when the same torrent is asked for again (a bank installed twice while
// its archive is still there) gives way to the new transfer.
TEST_F (TorrentManagerTest, ASeedGivesWayToANewTransferOfTheSameTorrent)
{
    const auto data = randomBytes (1024 * 1024 + 5, 32);
    writeBytes (source / "again.rar", data);
    WebSeedServer server (source.get());
    const auto torrentFile = makeTorrent (source / "again.rar", torrents / "again.torrent", server.url ("again.rar"));

    Transfer first;
    first.start (torrentFile, destination.get());
    ASSERT_TRUE (first.waitDone());
    ASSERT_EQ (first.error, "");
    ASSERT_TRUE (TorrentManager::isSeeding (destination / "again.rar"));

    ScratchFolder elsewhere{ "torrent-again" };
    Transfer second;
    second.start (torrentFile, elsewhere.get());
    ASSERT_TRUE (second.waitDone());
    EXPECT_EQ (second.error, "");
    EXPECT_EQ (readBytes (elsewhere / "again.rar"), data);
    EXPECT_FALSE (TorrentManager::isSeeding (destination / "again.rar"));
    EXPECT_TRUE (TorrentManager::isSeeding (elsewhere / "again.rar"));
}

// A finished archive moved into the keep-archives folder, under another name, seeds from there:
// the seed of its old place gives way, another machine fetches it with the kept copy as its only
// source, the copy is never written, and the seed ends when the copy goes.
TEST_F (TorrentManagerTest, AKeptCopySeedsToTheLocalNetworkUntilItGoes)
{
    const auto data = randomBytes (2 * 1024 * 1024 + 17, 33);
    writeBytes (source / "kept.rar", data);
    std::optional<WebSeedServer> server (std::in_place, source.get());
    const auto torrentFile = makeTorrent (source / "kept.rar", torrents / "kept.torrent", server->url ("kept.rar"));
    {
        Transfer first;
        first.start (torrentFile, destination.get());
        ASSERT_TRUE (first.waitDone());
        ASSERT_EQ (first.error, "");
    }
    server.reset(); // the torrent's web seed is gone: the kept copy is the only source

    ScratchFolder keptFolder{ "torrent-kept" };
    const auto kept = keptFolder / "Kept-1.0.rar";
    EXPECT_FALSE (TorrentManager::seedKept (torrents / "missing.torrent", kept));
    ASSERT_TRUE ((destination / "kept.rar").moveFileTo (kept));
    ASSERT_TRUE (TorrentManager::seedKept (torrentFile, kept)) << "the old place's seed must give way";
    EXPECT_TRUE (TorrentManager::isSeeding (kept));
    EXPECT_FALSE (TorrentManager::isSeeding (destination / "kept.rar"));

    ScratchFolder elsewhere{ "torrent-kept-machine" };
    Seeder otherMachine;
    const auto fetched = otherMachine.fetch (torrentFile, elsewhere.get(), TorrentManager::listenPort());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return fetched.status().is_seeding; }, 60000));
    EXPECT_EQ (readBytes (elsewhere / "kept.rar"), data);
    EXPECT_EQ (readBytes (kept), data);

    ASSERT_TRUE (kept.deleteFile());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ! TorrentManager::isSeeding (kept); }, 5000));
}

TEST_F (TorrentManagerTest, TwoTorrentsAtOnceEachEndOnItsOwnAlerts)
{
    const auto slowData = randomBytes (8 * 1024 * 1024, 5);
    const auto fastData = randomBytes (1024 * 1024, 6);
    writeBytes (source / "slow/slow.rar", slowData);
    writeBytes (source / "fast/fast.rar", fastData);
    WebSeedServer slowServer ((source / "slow"));
    WebSeedServer fastServer ((source / "fast"));
    slowServer.bytesPerSecond = slowSeedBytesPerSecond;
    const auto slowTorrent =
        makeTorrent (source / "slow/slow.rar", torrents / "slow.torrent", slowServer.url ("slow.rar"));
    const auto fastTorrent =
        makeTorrent (source / "fast/fast.rar", torrents / "fast.torrent", fastServer.url ("fast.rar"));

    Transfer slow;
    Transfer fast;
    slow.start (slowTorrent, destination.get());
    fast.start (fastTorrent, destination.get());

    ASSERT_TRUE (fast.waitDone());
    EXPECT_EQ (fast.error, "");
    EXPECT_EQ (readBytes (destination / "fast.rar"), fastData);
    EXPECT_FALSE (slow.done.load());

    slow.stop = true;
    ASSERT_TRUE (slow.waitDone (5000));
    EXPECT_EQ (slow.error, "");
}

TEST_F (TorrentManagerTest, StorageErrorIsThrownAsTorrentError)
{
    writeBytes (source / "bank.rar", randomBytes (512 * 1024, 9));
    WebSeedServer server (source.get());
    const auto torrentFile = makeTorrent (source / "bank.rar", torrents / "bank.torrent", server.url ("bank.rar"));

    // A plain file stands where the save folder should be.
    const auto notAFolder = destination / "occupied";
    writeBytes (notAFolder, "x");

    Transfer transfer;
    transfer.start (torrentFile, notAFolder);
    ASSERT_TRUE (transfer.waitDone());
    EXPECT_EQ (transfer.error.rfind ("TORRENT: ", 0), 0u) << transfer.error;
    EXPECT_GT (transfer.error.size(), std::string ("TORRENT: ").size());

    // The failed torrent left the session: the same torrent can be added again at once.
    Transfer again;
    again.start (torrentFile, destination.get());
    ASSERT_TRUE (again.waitDone());
    EXPECT_EQ (again.error, "");
}

TEST_F (TorrentManagerTest, ASymbolicLinkWhereAFileGoesIsRefusedAndItsTargetKept)
{
    // A link planted at a file of the torrent, or at a folder on the way to one.
    writeBytes (source / "Bank/sounds.rar", randomBytes (300 * 1000, 13));
    WebSeedServer server (source.get());
    const auto torrentFile = makeTorrent (source / "Bank", torrents / "bank.torrent", server.url());
    const auto victim = torrents / "victim";
    struct Case
    {
        const char* name;
        const char* linkPath;      // in the save folder
        std::string victimContent; // empty: a folder
    };
    const std::vector<Case> cases = {
        { "link at the file", "Bank/sounds.rar", "the victim's own data" },
        { "link at the folder", "Bank", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        victim.deleteRecursively();
        (destination / "Bank").deleteRecursively();
        if (c.victimContent.empty())
            victim.createDirectory();
        else
            writeBytes (victim, c.victimContent);
        const auto link = destination / c.linkPath;
        link.getParentDirectory().createDirectory();
        ASSERT_TRUE (juce::File::createSymbolicLink (link, victim.getFullPathName(), false));

        Transfer transfer;
        transfer.start (torrentFile, destination.get());
        ASSERT_TRUE (transfer.waitDone (5000));
        EXPECT_EQ (transfer.error, "TORRENT: Cannot create file: " + link.getFullPathName().toStdString()
                                       + " (a symbolic link is in its place)");
        EXPECT_TRUE (transfer.files.isEmpty());
        if (c.victimContent.empty())
            EXPECT_EQ (victim.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        else
            EXPECT_EQ (readBytes (victim), c.victimContent);
        link.deleteFile();
    }
}

TEST_F (TorrentManagerTest, UnreadableTorrentFailsAtOnceAndHasSizeZero)
{
    struct Case
    {
        const char* name;
        std::string bytes; // written to the .torrent file unless empty
    };
    const std::vector<Case> cases = {
        { "missing file", {} },
        { "not bencoded", "this is a RAR archive, not a torrent" },
        { "bencoded without info", "d8:announce9:http://x/e" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto torrentFile = torrents / (juce::String (c.name).replace (" ", "-") + ".torrent");
        if (! c.bytes.empty())
            writeBytes (torrentFile, c.bytes);

        EXPECT_EQ (TorrentManager::getTorrentSize (torrentFile), 0);

        Transfer transfer;
        transfer.start (torrentFile, destination.get());
        ASSERT_TRUE (transfer.waitDone (5000));
        EXPECT_EQ (transfer.error.rfind ("TORRENT: ", 0), 0u) << transfer.error;
        EXPECT_TRUE (transfer.files.isEmpty());
    }
}

TEST_F (TorrentManagerTest, SameTorrentInTwoJobsIsRefusedForTheSecond)
{
    writeBytes (source / "twice.rar", randomBytes (4 * 1024 * 1024, 10));
    WebSeedServer server (source.get());
    server.bytesPerSecond = slowSeedBytesPerSecond;
    const auto torrentFile = makeTorrent (source / "twice.rar", torrents / "twice.torrent", server.url ("twice.rar"));

    Transfer first;
    first.start (torrentFile, destination.get());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return server.bytesServed.load() > 0; }));

    Transfer second;
    second.start (torrentFile, destination.get());
    ASSERT_TRUE (second.waitDone (5000));
    EXPECT_EQ (second.error.rfind ("TORRENT: ", 0), 0u) << second.error;
    EXPECT_FALSE (first.done.load());
}

TEST_F (TorrentManagerTest, HttpsTrackerIsUsedOnlyWhenItsCertificateIsTrusted)
{
    const auto data = randomBytes (1024 * 1024, 11);
    writeBytes (source / "secure.rar", data);
    const auto authority = varno::testing::makeAuthority ("Tracker test authority");
    const auto certificate = varno::testing::issueServerCertificate (*authority, "127.0.0.1");

    Seeder seeder;
    std::atomic<int> announces{ 0 };
    varno::testing::LocalServer tracker (*certificate);
    tracker.server().Get ("/announce", announceWithPeer (seeder.port(), announces));
    tracker.start();
    const auto torrentFile =
        makeTorrent (source / "secure.rar", torrents / "secure.torrent", {}, tracker.url ("/announce"));
    seeder.seed (torrentFile, source.get());

    {
        Transfer untrusted;
        untrusted.start (torrentFile, destination.get());
        runMessageLoopUntil ([] { return false; }, 3000);
        EXPECT_EQ (announces.load(), 0);
        EXPECT_FALSE (untrusted.done.load());
    }

    trust (*authority);
    Transfer trusted;
    trusted.start (torrentFile, destination.get());
    ASSERT_TRUE (trusted.waitDone());
    EXPECT_EQ (trusted.error, "");
    EXPECT_GT (announces.load(), 0);
    EXPECT_EQ (readBytes (destination / "secure.rar"), data);
}

TEST_F (TorrentManagerTest, WithoutANetworkTheSessionHoldsItsTransfersAndGoesOnWhenItIsBack)
{
    const auto data = randomBytes (8 * 1024 * 1024, 21);
    writeBytes (source / "held.rar", data);
    WebSeedServer server (source.get());
    server.bytesPerSecond = slowSeedBytesPerSecond;
    const auto torrentFile = makeTorrent (source / "held.rar", torrents / "held.torrent", server.url ("held.rar"));
    struct NetworkBack
    {
        ~NetworkBack() { setNetworkState ({}); }
    } networkBack;

    Transfer transfer;
    transfer.start (torrentFile, destination.get());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return transfer.speed.load() > 0.0; }));
    EXPECT_EQ (waitOf (transfer.stop), NetworkWait::none);

    // Held, the speed falls to 0 once the last data is out of its window, and stays there.
    setNetworkState ({ false, false });
    EXPECT_EQ (waitOf (transfer.stop), NetworkWait::offline);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return transfer.speed.load() == 0.0; }, 5000));
    const auto heldAt = transfer.progress.load();
    const auto servedAt = server.bytesServed.load();
    runMessageLoopUntil ([] { return false; }, 1500);
    EXPECT_EQ (transfer.progress.load(), heldAt) << "nothing is fetched without a network";
    EXPECT_EQ (transfer.speed.load(), 0.0);
    EXPECT_LT (server.bytesServed.load() - servedAt, 256 * 1024) << "at most what was under way";
    EXPECT_FALSE (transfer.done.load());

    server.bytesPerSecond = 0;
    setNetworkState ({ true, false });
    ASSERT_TRUE (transfer.waitDone());
    EXPECT_EQ (transfer.error, "");
    EXPECT_EQ (readBytes (destination / "held.rar"), data);
}
} // namespace
} // namespace varno::transfer
