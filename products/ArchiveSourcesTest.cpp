// Archives from local source folders and a studio mirror before the store's link, and archives kept
// once installed: real archives, the real file server for the store and the mirror, real folders.

#include "products/ArchiveSources.h"
#include "products/test/ProductFixture.h"
#include "transfer/NetworkConditions.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::products::testing
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
/** The requests a server had for `name`, as "METHOD" words in order. */
std::vector<std::string> asked (const varno::FileServer& server, const std::string& path)
{
    // Matches on the exact request path and keeps the server's order, so a test can expect, say, a
    // lone HEAD.
    std::vector<std::string> methods;
    for (const auto& request : server.requests())
        if (request.path == path)
            methods.push_back (request.method);
    return methods;
}

bool fetched (const varno::FileServer& server, const std::string& path)
{
    // A HEAD alone does not count: only a GET means the file's bytes were sent.
    const auto methods = asked (server, path);
    return std::find (methods.begin(), methods.end(), "GET") != methods.end();
}

/** Whether the server was sent a GET after its first `from` requests. */
bool getSince (const varno::FileServer& server, size_t from)
{
    // `from` is clamped to the number of requests, so a count taken before an install that sent
    // nothing still gives an empty range.
    const auto all = server.requests();
    return std::any_of (all.begin() + static_cast<std::ptrdiff_t> (std::min (from, all.size())), all.end(),
                        [] (const varno::FileServer::Request& r) { return r.method == "GET"; });
}

/** Whether a line of the log holds `text`. */
bool logged (const LogCapture& log, const std::string& text)
{
    const auto lines = log.lines();
    return std::any_of (lines.begin(), lines.end(),
                        [&] (const std::string& line) { return line.find (text) != std::string::npos; });
}

/** `bytes` with one byte in the middle changed, the length kept. */
std::string damagedCopy (std::string bytes)
{
    // XOR with a nonzero value always changes the byte while keeping the length, so every length
    // check passes and only extraction or the containers' check can notice.
    auto& byte = bytes[bytes.size() / 2];
    byte = static_cast<char> (byte ^ 0x5a);
    return bytes;
}

/** A file's bytes and modification time, to tell that nothing wrote it. */
struct Snapshot
{
    std::string bytes;
    juce::Time modified;
    // The time is compared as well as the bytes, so rewriting the same bytes still shows.
    bool operator== (const Snapshot& other) const { return bytes == other.bytes && modified == other.modified; }
};

Snapshot snapshotOf (const juce::File& file)
{
    return { varno::testing::readBytes (file), file.getLastModificationTime() };
}
} // namespace

TEST (ArchiveSources, FindsOnlySafeNamesOfTheRightLengthAndBuildsMirrorLinks)
{
    // "Outside.rar" sits beside the source folders, so it can only be reached through "../".
    varno::testing::ScratchFolder scratch ("archive-sources");
    const auto first = scratch / "first", second = scratch / "second";
    varno::testing::writeBytes (first.getChildFile ("Bank.rar"), "short");
    varno::testing::writeBytes (second.getChildFile ("Bank.rar"), "the right length");
    varno::testing::writeBytes (scratch.get().getChildFile ("Outside.rar"), "the right length");
    // The "missing" folder does not exist and must simply be skipped.
    const ArchiveSources sources ({ first, second, scratch / "missing" }, "http://mirror.lan/archives");

    // 16 is the length of "the right length", so the first folder's 5-byte file is passed over for
    // the second folder's.
    EXPECT_EQ (sources.findLocal ("Bank.rar", 16), second.getChildFile ("Bank.rar"));
    EXPECT_EQ (sources.findLocal ("Bank.rar", -1), first.getChildFile ("Bank.rar")) << "length not known";
    // Each name is refused: a trailing space, a parent step (even though "../Outside.rar" exists),
    // "~", empty, "..", and a path inside a folder.
    for (const auto* name : { "Bank.rar ", "../Outside.rar", "~", "", "..", "first/Bank.rar" })
        EXPECT_FALSE (sources.findLocal (name, -1).has_value()) << name;

    // The space becomes %20 and "/" is added between the address and the name.
    EXPECT_EQ (sources.mirrorLink ("Grand Piano.rar")->toString (false),
               "http://mirror.lan/archives/Grand%20Piano.rar");
    EXPECT_EQ (ArchiveSources ({}, "http://m/a/").mirrorLink ("B.rar")->toString (false), "http://m/a/B.rar");
    EXPECT_FALSE (sources.mirrorLink ("../B.rar").has_value());
    EXPECT_FALSE (ArchiveSources ({}, "").mirrorLink ("B.rar").has_value());
    EXPECT_THAT (ArchiveSources ({}, "file:///srv/archives").mirrorError().toStdString(),
                 HasSubstr ("only http and https"));
}

class ArchiveSourcesInstallTest : public ProductFixture
{
protected:
    ArchiveSourcesInstallTest()
    {
        serveArchive ("Strings.rar", { "Strings.zyb", "Strings Extra.zyb" }, 64 * 1024);
        product = soundBank (42, "Strings", { "Strings.zyb", "Strings Extra.zyb" }, "Strings.rar");
    }

    // The temporary folder that must be empty once each install is done.
    juce::File tempFolder() const { return tmpFolder.getChildFile ("VarnoTavikTempFolder"); }
    std::string archiveBytes() const { return varno::testing::readBytes (served.getChildFile ("Strings.rar")); }

    /** Installs the product and answers its one notification. */
    std::string install (const juce::String& productJson)
    {
        // Clearing the page counts only this install's notifications; any count but one comes back
        // as text, so a failed expectation shows it.
        page.clear();
        call ("clientDownload", productJson);
        EXPECT_TRUE (waitUntilIdle (60000));
        const auto notes = page.notifications();
        return notes.size() == 1 ? notes.front() : "notifications: " + std::to_string (notes.size());
    }

    void expectInstalledAndNothingLeft (const std::string& note)
    {
        EXPECT_THAT (note, HasSubstr (R"("type": "installSuccess")"));
        EXPECT_TRUE (installFolder.getChildFile ("Strings Extra.zyb").existsAsFile());
        // Nothing left in the temporary folder: the archive, or a local source's link to it, has
        // been removed.
        EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (installFolder.getNumberOfChildFiles (juce::File::findDirectories), 0) << "no staging folder";
    }

    void uninstall()
    {
        call ("clientDelete", product);
        // This ASSERT only leaves this helper, not the calling test.
        ASSERT_FALSE (installFolder.getChildFile ("Strings.zyb").exists());
    }

    juce::String product;
    juce::File usb = scratch / "usb";
};

TEST_F (ArchiveSourcesInstallTest, LocalSourceOfTheServersLengthIsExtractedAndOnlyRead)
{
    // An empty folder first makes the search go past a folder without the file.
    settings->setLocalSources ({ scratch / "empty", usb });
    varno::testing::writeBytes (usb.getChildFile ("Strings.rar"), archiveBytes());
    const auto before = snapshotOf (usb.getChildFile ("Strings.rar"));

    expectInstalledAndNothingLeft (install (product));
    // A lone HEAD: the store was asked only for its length, and the archive was read from the USB
    // folder.
    EXPECT_THAT (asked (*files, "/files/Strings.rar"), ElementsAre ("HEAD")) << "the archive was never fetched";
    EXPECT_EQ (snapshotOf (usb.getChildFile ("Strings.rar")), before);
    // Still one entry in the source folder: nothing was copied into it or left there.
    EXPECT_EQ (usb.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

TEST_F (ArchiveSourcesInstallTest, LocalSourceOfAnotherLengthOrDamagedFallsBackToTheNetwork)
{
    settings->setLocalSources ({ usb });
    const auto bytes = archiveBytes();
    struct Case
    {
        const char* what;
        std::string sourceBytes;
        const char* logged; // "" when nothing is logged
    } cases[] = {
        { "another length", bytes.substr (0, bytes.size() - 10), "" },
        { "damaged, of the right length", damagedCopy (bytes), "from a local source failed" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        varno::testing::writeBytes (usb.getChildFile ("Strings.rar"), c.sourceBytes);
        const auto before = snapshotOf (usb.getChildFile ("Strings.rar"));
        // Counted before the install, so getSince sees only this install's requests.
        const auto storeAsked = files->requests().size();
        LogCapture log;

        expectInstalledAndNothingLeft (install (product));
        EXPECT_TRUE (getSince (*files, storeAsked));
        EXPECT_EQ (snapshotOf (usb.getChildFile ("Strings.rar")), before);
        if (*c.logged != 0)
            EXPECT_TRUE (logged (log, c.logged)) << c.logged;
        // Uninstalling lets the next case install from scratch.
        uninstall();
    }
}

TEST_F (ArchiveSourcesInstallTest, OfflineInstallUsesTheSourcesAloneOrNamesWhatItCouldNotFind)
{
    // A store that does not answer is tried for a second, not for the two minutes an outage is
    // waited out; the network's state is restored at the end.
    const QuickRetries quickRetries;
    struct NetworkStateRestored
    {
        // The destructor restores the network state even when an ASSERT ends the test early.
        ~NetworkStateRestored() { transfer::setNetworkState ({}); }
    } networkStateRestored;

    // Nothing listens on the store's port: no network reaches the store.
    auto offline = product.replace (juce::String (files->url ("Strings.rar")), "http://127.0.0.1:1/Strings.rar");
    ASSERT_NE (offline, product);
    // Adds "archiveSize" to the page's product, the length used when the store cannot be asked.
    const auto withSize = offline.replace (R"("torrent": "")",
                                           R"("torrent": "", "archiveSize": )" + juce::String (archiveBytes().size()));
    settings->setLocalSources ({ usb });

    // The USB folder holds no Strings.rar yet, so the failure names the file, its size and the
    // folder searched.
    const auto failure = install (withSize);
    EXPECT_THAT (failure, HasSubstr ("Cannot find Strings.rar (" + std::to_string (archiveBytes().size())
                                     + " bytes) in the local sources " + usb.getFullPathName().toStdString()
                                     + ", and the store cannot be reached: "));
    EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (installFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // A copy of another length than the page declares is not taken for the archive.
    varno::testing::writeBytes (usb.getChildFile ("Strings.rar"), archiveBytes() + "x");
    EXPECT_THAT (install (withSize), HasSubstr ("Cannot find Strings.rar"));

    varno::testing::writeBytes (usb.getChildFile ("Strings.rar"), archiveBytes());
    expectInstalledAndNothingLeft (install (withSize));
    uninstall();
    // Without a declared size the archive of that name is used, its containers checked as always.
    expectInstalledAndNothingLeft (install (offline));
    uninstall();

    // A machine on no network at all does not wait for one to ask the store.
    transfer::setNetworkState ({ false, false });
    expectInstalledAndNothingLeft (install (withSize));
}

TEST_F (ArchiveSourcesInstallTest, MirrorIsAskedFirstAndEachFaultFallsBackToTheStore)
{
    const auto mirrored = scratch / "mirror";
    // The mirror serves the "mirror" scratch folder under "/archives/".
    varno::FileServer mirror (mirrored, "/archives/");
    ASSERT_GT (mirror.start(), 0);
    settings->setMirrorUrl (juce::String (mirror.url()));
    const auto bytes = archiveBytes();
    struct Case
    {
        const char* what;
        std::optional<std::string> mirrorBytes; // nothing: the mirror answers 404
        bool mirrorGet, storeGet;
        const char* logged;
    } cases[] = {
        { "the mirror holds it", bytes, true, false, "" },
        { "404", std::nullopt, false, true, "The mirror's " },
        { "wrong length", bytes + "more", false, true, "bytes, the store" },
        { "damaged archive", damagedCopy (bytes), true, true, "from the mirror failed" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Removed before every case, so the 404 case finds nothing left from the case before it.
        mirrored.getChildFile ("Strings.rar").deleteFile();
        if (c.mirrorBytes.has_value())
            varno::testing::writeBytes (mirrored.getChildFile ("Strings.rar"), *c.mirrorBytes);
        const auto mirrorAsked = mirror.requests().size();
        const auto storeAsked = files->requests().size();
        LogCapture log;

        expectInstalledAndNothingLeft (install (product));
        EXPECT_EQ (getSince (mirror, mirrorAsked), c.mirrorGet);
        EXPECT_EQ (getSince (*files, storeAsked), c.storeGet);
        // Even when the mirror has no archive, a request reaches it before the store's GET.
        EXPECT_GT (mirror.requests().size(), mirrorAsked) << "the mirror is always asked first";
        if (*c.logged != 0)
            EXPECT_TRUE (logged (log, c.logged)) << c.logged;
        uninstall();
    }
}

TEST_F (ArchiveSourcesInstallTest, KeptArchivesServeAnotherMachineAsItsMirror)
{
    const auto kept = scratch / "kept";
    // With a keep folder set, the downloaded archive is moved there instead of deleted.
    settings->setKeepArchivesFolder (kept);
    expectInstalledAndNothingLeft (install (product));
    ASSERT_TRUE (kept.getChildFile ("Strings.rar").existsAsFile());
    EXPECT_EQ (varno::testing::readBytes (kept.getChildFile ("Strings.rar")), archiveBytes());
    struct stat info
    {};
    ASSERT_EQ (::stat (kept.getChildFile ("Strings.rar").getFullPathName().toRawUTF8(), &info), 0);
    // The kept file must be readable by all, mode 0644, for a web server to serve it.
    EXPECT_EQ (info.st_mode & 0777, 0644u) << "a mirror's web server reads it";

    // The next machine (here: the same one, the bank removed) has the kept archives as its mirror.
    uninstall();
    // The kept folder, served as another machine's mirror.
    varno::FileServer mirror (kept, "/archives/");
    ASSERT_GT (mirror.start(), 0);
    // With no keep folder, the second install does not move its archive into the folder the mirror
    // serves.
    settings->setKeepArchivesFolder (juce::File());
    settings->setMirrorUrl (juce::String (mirror.url()));
    const auto storeAsked = files->requests().size();
    expectInstalledAndNothingLeft (install (product));
    EXPECT_TRUE (fetched (mirror, "/archives/Strings.rar"));
    // No GET to the store since the count: the archive came from the mirror.
    EXPECT_FALSE (getSince (*files, storeAsked)) << "the store sent the archive once";
}

TEST_F (ArchiveSourcesInstallTest, LocalSourceOnAReadOnlyMountIsNeverWritten)
{
    // Bind mounts need root, so without it the test is skipped.
    if (geteuid() != 0)
        GTEST_SKIP() << "a read-only bind mount needs root: run as root to prove a source is never written";
    // The folder stays writable under its own name; the source is its read-only view.
    const auto original = scratch / "usb-original";
    // The damaged archive is written first, through the writable original folder.
    varno::testing::writeBytes (original.getChildFile ("Strings.rar"), damagedCopy (archiveBytes()));
    ASSERT_TRUE (usb.createDirectory());
    const auto target = usb.getFullPathName().toStdString();
    if (::mount (original.getFullPathName().toRawUTF8(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount a folder (" << std::strerror (errno) << ")";
    struct Unmount
    {
        std::string path;
        // The detaching unmount runs on every exit once the mount is made.
        ~Unmount() { EXPECT_EQ (::umount2 (path.c_str(), MNT_DETACH), 0) << std::strerror (errno); }
    } unmount{ target };
    // Remounted read-only: any write through the source folder fails, so an install that wrote
    // there would fail.
    ASSERT_EQ (::mount (nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror (errno);
    settings->setLocalSources ({ usb });

    // Damaged first: the failed source falls back to the network, then an intact one is used.
    const auto before = snapshotOf (usb.getChildFile ("Strings.rar"));
    expectInstalledAndNothingLeft (install (product));
    // The damaged source falls back, so the store sends the archive.
    EXPECT_TRUE (fetched (*files, "/files/Strings.rar"));
    EXPECT_EQ (snapshotOf (usb.getChildFile ("Strings.rar")), before);
    uninstall();

    varno::testing::writeBytes (original.getChildFile ("Strings.rar"), archiveBytes());
    const auto gets = asked (*files, "/files/Strings.rar").size();
    const auto intact = snapshotOf (usb.getChildFile ("Strings.rar"));
    expectInstalledAndNothingLeft (install (product));
    // Only the store's HEAD is added, so the intact source is extracted without a download.
    EXPECT_EQ (asked (*files, "/files/Strings.rar").size(), gets + 1) << "one HEAD, no GET";
    EXPECT_EQ (snapshotOf (usb.getChildFile ("Strings.rar")), intact);
}
} // namespace varno::products::testing
