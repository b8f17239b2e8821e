/*
 * Tests how SoundBankLibrary finds sound-bank containers across several library folders, keeps a
 * per-folder index of them, and reports banks whose folder has gone away as offline instead of not
 * installed. Each test builds containers in a scratch folder with writeBankContainer, runs
 * scanSoundBanks on one product through scanOne or on a vector of products, and checks installed,
 * offline, version, paths and folder; LogCapture checks the info and warning lines. The indexes
 * live outside the scanned folders at folderIndexFile, so several tests remove them with
 * forgetFolderIndex at the end. Renames and tmpfs mounts, using Linux mount calls, stand for a
 * drive that leaves and returns.
 */
#include "installed/FolderAdoption.h"
#include "installed/SoundBankLibrary.h"
#include "installed/test/BankContainer.h"
#include "platform/Volume.h"
#include "testing/LogCapture.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::installed
{
namespace
{
// Only the name and the container file names are set; every other field keeps its default.
SoundBankProduct bank (const juce::String& name, const juce::StringArray& files)
{
    SoundBankProduct product;
    product.name = name;
    product.files = files;
    return product;
}

// Each call builds a new SoundBankLibrary over folders and returns the scanned copy of product.
SoundBankProduct scanOne (const juce::Array<juce::File>& folders, const SoundBankProduct& product)
{
    std::vector<SoundBankProduct> products{ product };
    SoundBankLibrary (folders).scanSoundBanks (products, false);
    return products.front();
}

void rename (const juce::File& from, const juce::File& to)
{
    // A fatal ASSERT in a void helper returns only from the helper, so the calling test goes on
    // after a failed rename.
    ASSERT_EQ (std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()), 0);
}

/** Overwrites `file`'s bytes where they are: the same file (inode), as a program that edits a
    container in place leaves it. */
void rewriteInPlace (const juce::File& file, const std::string& bytes)
{
    // Truncating and writing through one descriptor keeps the inode; with bytes of equal length
    // the size stays too, so only the modification time shows the change.
    const int descriptor = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_TRUNC);
    ASSERT_GE (descriptor, 0);
    ASSERT_EQ (::write (descriptor, bytes.data(), bytes.size()), (ssize_t) bytes.size());
    ::close (descriptor);
}

struct stat statOf (const juce::File& file)
{
    // Zero-filled, so a failed stat returns zeros instead of indeterminate fields.
    struct stat info
    {};
    ::stat (file.getFullPathName().toRawUTF8(), &info);
    return info;
}

int modeOf (const juce::File& file)
{
    struct stat info;
    // Keeps only the permission bits, e.g. 0600 for owner read-write; -1 when stat fails, which
    // equals no expected mode.
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 0777) : -1;
}
} // namespace

TEST (LibraryFolders, ReportsABankOnceFromTheFolderWithTheNewestVersion)
{
    testing::ScratchFolder scratch ("library");
    const auto a = scratch / "a", b = scratch / "b", c = scratch / "c";
    // Versions compare part by part as numbers: 1.10.0 in b beats 1.9.0 in c, although 1.10.0
    // sorts lower as text.
    writeBankContainer (a.getChildFile ("Strings.zyb"), "1.0.0");
    writeBankContainer (b.getChildFile ("Strings.zyb"), "1.10.0");
    writeBankContainer (c.getChildFile ("Strings.zyb"), "1.9.0");
    // A bank whose two containers lie in two folders, as the players see it.
    writeBankContainer (a.getChildFile ("Keys.zyb"), "2.0.0");
    writeBankContainer (c.getChildFile ("Pads.zyb"), "2.0.0");

    // Captures the log lines written by the scans that follow.
    testing::LogCapture log;
    const auto strings = scanOne ({ a, b, c }, bank ("Strings", { "Strings.zyb" }));
    EXPECT_TRUE (strings.installed);
    EXPECT_FALSE (strings.offline);
    EXPECT_EQ (strings.installedVersion, "1.10.0");
    EXPECT_EQ (strings.paths, juce::Array<juce::File>{ b.getChildFile ("Strings.zyb") });
    EXPECT_EQ (strings.folder, b);
    // Each copy that lost to the newest gets an info line naming its version and its folder.
    for (const auto& [version, folder] : { std::pair{ "1.0.0", a }, std::pair{ "1.9.0", c } })
        EXPECT_TRUE (log.contains ("info Soundbank: Strings version " + std::string (version) + " also in "
                                   + folder.getFullPathName().toStdString() + ", not used"))
            << version;

    // A bank's paths hold each of its containers in the folder where it was found, here one in a
    // and one in c.
    const auto spread = scanOne ({ a, b, c }, bank ("Spread", { "Keys.zyb", "Pads.zyb" }));
    EXPECT_TRUE (spread.installed);
    EXPECT_EQ (spread.paths, (juce::Array<juce::File>{ a.getChildFile ("Keys.zyb"), c.getChildFile ("Pads.zyb") }));

    // Deleting removes the copy that was reported; the next listing shows the next newest.
    SoundBankLibrary ({ a, b, c }).deleteSoundBanks ({ "Strings.zyb" });
    EXPECT_FALSE (b.getChildFile ("Strings.zyb").exists());
    // With b's copy gone, 1.9.0 in c beats 1.0.0 in a.
    EXPECT_EQ (scanOne ({ a, b, c }, bank ("Strings", { "Strings.zyb" })).installedVersion, "1.9.0");
}

TEST (LibraryFolders, AFolderRenamedAwayIsOfflineUntilItIsBack)
{
    testing::ScratchFolder scratch ("library");
    const auto home = scratch / "home", external = scratch / "external", away = scratch / "external-away";
    // never-there is listed but never exists, so it gets no index and counts as unseen, not
    // offline.
    const auto never = scratch / "never-there";
    writeBankContainer (external.getChildFile ("Choir.zyb"), "4.2.0");
    writeBankContainer (external.getChildFile ("ChoirFx.zyb"), "4.2.0", 'f');
    writeBankContainer (home.getChildFile ("Piano.zyb"), "1.0.0");
    const juce::Array<juce::File> folders{ home, external, never };
    const auto choir = bank ("Choir", { "Choir.zyb", "ChoirFx.zyb" });

    // This scan stores an index for each present folder; without it the later scan could not
    // report the renamed folder as offline.
    const auto before = scanOne (folders, choir);
    ASSERT_TRUE (before.installed);
    EXPECT_FALSE (before.offline);
    // The index is kept private: a 0600 file inside a 0700 folder.
    EXPECT_EQ (modeOf (folderIndexFile (external)), 0600);
    EXPECT_EQ (modeOf (folderIndexFile (external).getParentDirectory()), 0700);

    // The rename keeps the files but leaves the listed path missing, like a drive taken away.
    rename (external, away);
    testing::LogCapture log;
    std::vector<SoundBankProduct> products{ choir, bank ("Piano", { "Piano.zyb" }), bank ("Drums", { "Drums.zyb" }) };
    SoundBankLibrary (folders).scanSoundBanks (products, true);
    // Drums has no container anywhere, so it is neither installed nor offline.
    const auto& offline = products[0];
    EXPECT_TRUE (offline.installed) << "a bank on a missing drive is not offered for download again";
    EXPECT_TRUE (offline.offline);
    EXPECT_EQ (offline.folder, external);
    // The version, folder and paths come from the stored index, since no file under the listed
    // path can be read.
    EXPECT_EQ (offline.installedVersion, "4.2.0");
    EXPECT_EQ (offline.paths, before.paths);
    EXPECT_TRUE (products[1].installed && ! products[1].offline);
    EXPECT_FALSE (products[2].installed || products[2].offline);
    // The info line names the folder and the volume label stored when it was last seen; away lies
    // on the same volume, so its label matches.
    EXPECT_TRUE (log.contains ("info Offline: " + external.getFullPathName().toStdString() + " (last seen on "
                               + platform::volumeLabel (away).toStdString() + ")"));
    EXPECT_FALSE (external.exists()) << "an offline folder is never created";
    EXPECT_FALSE (never.exists());

    // Deleting or updating it names the missing folder and touches nothing.
    EXPECT_TRUE (offlineFolderError (external).contains (external.getFullPathName()));
    // offlineFolderError gives text only for an offline folder, an empty string for a present
    // folder or one never indexed.
    EXPECT_EQ (offlineFolderError (home), "");
    EXPECT_EQ (offlineFolderError (never), "") << "a folder never seen may be created by a first install";
    try
    {
        // Deleting must throw with the missing folder's path instead of touching any file; the
        // files under away stay.
        SoundBankLibrary (folders).deleteSoundBanks (choir.files);
        ADD_FAILURE() << "deleting an offline bank must fail";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_TRUE (juce::String (e.what()).contains (external.getFullPathName())) << e.what();
    }
    EXPECT_TRUE (away.getChildFile ("Choir.zyb").existsAsFile());
    EXPECT_FALSE (external.exists());

    // Once back in place, the folder is present again with the same paths and version.
    rename (away, external);
    const auto back = scanOne (folders, choir);
    EXPECT_TRUE (back.installed);
    EXPECT_FALSE (back.offline);
    EXPECT_EQ (back.paths, before.paths);
    EXPECT_EQ (back.installedVersion, "4.2.0");
}

namespace
{
/** A tmpfs mounted on a folder for the length of a test, unmounted also when the test fails. */
class TmpfsMount
{
public:
    // Creates the mount point first and then mounts a 4 MB tmpfs on it; when mount fails, mounted
    // stays false, and tests check that before use.
    explicit TmpfsMount (const juce::File& at) : mountPoint (at)
    {
        at.createDirectory();
        mounted = ::mount ("tavik-test", at.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=4m") == 0;
    }
    // Unmounting in the destructor also runs when an ASSERT ends the test early.
    ~TmpfsMount() { unmount(); }
    bool isMounted() const { return mounted; }
    void unmount()
    {
        // MNT_DETACH detaches even a busy mount; mounted stays true only if umount2 fails, so the
        // destructor tries once more.
        if (mounted)
            mounted = ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH) != 0;
    }

private:
    juce::File mountPoint;
    bool mounted = false;
};
} // namespace

TEST (LibraryFolders, AnUnmountedDriveLeavesItsBanksOfflineNotGone)
{
    // Mounting needs root, so other users skip the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root; run as root to test a drive that is unmounted";

    testing::ScratchFolder scratch ("library");
    const auto drive = scratch / "drive"; // the mount point itself is the library folder
    const auto strings = bank ("Strings", { "Strings.zyb" });
    {
        TmpfsMount mount (drive);
        ASSERT_TRUE (mount.isMounted());
        writeBankContainer (drive.getChildFile ("Strings.zyb"), "3.0.0");
        // While mounted, the scan indexes the folder with the tmpfs as its mount point.
        EXPECT_TRUE (scanOne ({ scratch / "home", drive }, strings).installed);

        // Afterwards drive is still a directory, but it now lies on the parent file system;
        // folderPresence sees the stored mount point below the current one and reports offline.
        mount.unmount();
        ASSERT_FALSE (mount.isMounted());
        ASSERT_TRUE (drive.isDirectory()) << "the empty mount point stays behind";
        const auto offline = scanOne ({ scratch / "home", drive }, strings);
        EXPECT_TRUE (offline.offline);
        EXPECT_EQ (offline.installedVersion, "3.0.0");
        EXPECT_TRUE (offlineFolderError (drive).isNotEmpty());
        EXPECT_EQ (drive.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
            << "nothing is written to the mount point of a missing drive";
    }
    {
        // The drive is back, with its files.
        TmpfsMount mount (drive);
        ASSERT_TRUE (mount.isMounted());
        writeBankContainer (drive.getChildFile ("Strings.zyb"), "3.0.0");
        const auto back = scanOne ({ scratch / "home", drive }, strings);
        EXPECT_TRUE (back.installed);
        EXPECT_FALSE (back.offline);
        EXPECT_EQ (back.installedVersion, "3.0.0");
    }
}

TEST (LibraryFolders, AddingAFolderAdoptsItsContainersAndKeepsDamagedOnes)
{
    testing::ScratchFolder scratch ("library");
    const auto restored = scratch / "restored";
    writeBankContainer (restored.getChildFile ("Good.zyb"), "3.1.0");
    writeBankContainer (restored.getChildFile ("Bad.zyb"), "3.1.0");
    auto badBytes = testing::readBytes (restored.getChildFile ("Bad.zyb"));
    // Flipping one bit of the middle byte damages the container while keeping its name and size.
    badBytes[badBytes.size() / 2] ^= 0x40;
    testing::writeBytes (restored.getChildFile ("Bad.zyb"), badBytes);
    // Neither file is a current container; the adoption below must classify one as foreign and the
    // other as older.
    testing::writeBytes (restored.getChildFile ("Foreign.zyb"), "PK\x03\x04 not a container");
    testing::writeBytes (restored.getChildFile ("Old.zyb"), "VrnFS older format");

    std::atomic<bool> stop{ false };
    std::atomic<double> progress{ 0.0 };
    const auto adopted = adoptFolder (restored, stop, progress);
    using Format = IndexedContainer::Format;
    struct Expected
    {
        const char* name;
        Format format;
        const char* version;
        bool damaged;
    };
    const Expected expected[] = { { "Bad.zyb", Format::current, "3.1.0", true },
                                  { "Foreign.zyb", Format::foreign, "", false },
                                  { "Good.zyb", Format::current, "3.1.0", false },
                                  { "Old.zyb", Format::older, "", false } };
    // The expected entries are in file-name order, and adoptFolder's result must match them entry
    // for entry.
    ASSERT_EQ (adopted.size(), std::size (expected));
    for (size_t i = 0; i < adopted.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (adopted[i].file, restored.getChildFile (expected[i].name));
        EXPECT_EQ (adopted[i].format, expected[i].format);
        EXPECT_EQ (adopted[i].version, expected[i].version);
        EXPECT_EQ (adopted[i].damaged, expected[i].damaged);
    }
    // Progress ends at exactly 1.0 once every file is handled.
    EXPECT_EQ (progress.load(), 1.0);

    testing::LogCapture log;
    std::vector<SoundBankProduct> products{ bank ("Good", { "Good.zyb" }), bank ("Bad", { "Bad.zyb" }),
                                            bank ("Old", { "Old.zyb" }), bank ("Foreign", { "Foreign.zyb" }) };
    SoundBankLibrary ({ scratch / "home", restored }).scanSoundBanks (products, false);
    EXPECT_TRUE (products[0].installed);
    EXPECT_EQ (products[0].installedVersion, "3.1.0");
    // The bad container is found and kept but counts as not installed, and a warning names it.
    EXPECT_FALSE (products[1].installed) << "a damaged container does not count";
    EXPECT_TRUE (
        log.contains ("warning " + restored.getChildFile ("Bad.zyb").getFullPathName().toStdString() + " is damaged"));
    EXPECT_TRUE (products[2].installed);
    EXPECT_EQ (testing::readBytes (restored.getChildFile ("Bad.zyb")), badBytes) << "never deleted or changed";

    // With its drive away, the index still tells intact from damaged and foreign containers.
    const auto away = scratch / "restored-away";
    // Offline, only the index can answer: the intact container is reported offline at its version,
    // while the damaged and foreign ones are neither installed nor offline.
    rename (restored, away);
    std::vector<SoundBankProduct> offline{ bank ("Good", { "Good.zyb" }), bank ("Bad", { "Bad.zyb" }),
                                           bank ("Foreign", { "Foreign.zyb" }) };
    SoundBankLibrary ({ scratch / "home", restored }).scanSoundBanks (offline, false);
    EXPECT_TRUE (offline[0].offline);
    EXPECT_EQ (offline[0].installedVersion, "3.1.0");
    EXPECT_FALSE (offline[1].installed || offline[1].offline);
    EXPECT_FALSE (offline[2].installed || offline[2].offline);
    rename (away, restored);

    // A damaged container replaced by a good one counts again.
    restored.getChildFile ("Bad.zyb").deleteFile();
    writeBankContainer (restored.getChildFile ("Bad.zyb"), "3.2.0");
    const auto repaired = scanOne ({ scratch / "home", restored }, bank ("Bad", { "Bad.zyb" }));
    EXPECT_TRUE (repaired.installed);
    EXPECT_EQ (repaired.installedVersion, "3.2.0");
}
} // namespace varno::installed

namespace varno::installed
{
namespace
{
/** Writes `folder`'s index in the earlier XML form, recording its file `name` (as it is now) as a
    current container of `version`. */
void writeEarlierIndex (const juce::File& folder, const juce::String& name, const juce::String& version)
{
    // Stores the file's size, modification time and inode as they are now, so the scan finds the
    // entry unchanged and trusts its version over the file.
    struct stat info;
    ASSERT_EQ (::stat (folder.getChildFile (name).getFullPathName().toRawUTF8(), &info), 0);
    juce::XmlElement xml ("LibraryFolder");
    xml.setAttribute ("path", folder.getFullPathName());
    xml.setAttribute ("mountPoint", platform::mountPointOf (folder).getFullPathName());
    xml.setAttribute ("volume", platform::volumeLabel (folder));
    xml.setAttribute ("seen", juce::Time::getCurrentTime().toISO8601 (true));
    auto* entry = xml.createNewChildElement ("Container");
    entry->setAttribute ("name", name);
    entry->setAttribute ("size", juce::String ((juce::int64) info.st_size));
    // Seconds times 1000000000 plus nanoseconds: 1 s and 5 ns give 1000000005.
    entry->setAttribute ("modified",
                         juce::String ((juce::int64) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec));
    entry->setAttribute ("inode", juce::String ((juce::int64) info.st_ino));
    entry->setAttribute ("format", "current");
    entry->setAttribute ("version", version);
    entry->setAttribute ("damaged", 0);
    // Saved beside the current index with .xml as the extension, where readFolderIndex looks when
    // no current index loads.
    const auto file = folderIndexFile (folder).withFileExtension ("xml");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (xml.toString()));
}
} // namespace

TEST (LibraryFolders, AnIndexOfTheEarlierFormIsReadOnceAndStoredAgain)
{
    testing::ScratchFolder scratch ("library");
    const auto folder = scratch / "banks";
    writeBankContainer (folder.getChildFile ("Strings.zyb"), "1.0.0");
    // The index says 9.9.0 of the unchanged file: a scan that reports it read the index, not the file.
    writeEarlierIndex (folder, "Strings.zyb", "9.9.0");
    const auto earlier = folderIndexFile (folder).withFileExtension ("xml");

    const auto strings = bank ("Strings", { "Strings.zyb" });
    // The first scan reads the XML index, writes it again in the current form and deletes the XML
    // file.
    EXPECT_EQ (scanOne ({ folder }, strings).installedVersion, "9.9.0");
    EXPECT_FALSE (earlier.exists()) << "the earlier form is replaced";
    EXPECT_TRUE (folderIndexFile (folder).existsAsFile());
    EXPECT_EQ (modeOf (folderIndexFile (folder)), 0600);
    EXPECT_EQ (scanOne ({ folder }, strings).installedVersion, "9.9.0") << "read back from the current form";

    // A container changed since is looked at again.
    writeBankContainer (folder.getChildFile ("Strings.zyb"), "1.1.0");
    EXPECT_EQ (scanOne ({ folder }, strings).installedVersion, "1.1.0");
    // The index lives outside the scratch folder, so it is removed here.
    forgetFolderIndex (folder);
}

TEST (LibraryFolders, ADamagedIndexIsMadeAgainFromTheFolder)
{
    testing::ScratchFolder scratch ("library");
    const auto folder = scratch / "banks";
    writeBankContainer (folder.getChildFile ("Strings.zyb"), "1.0.0");
    writeEarlierIndex (folder, "Strings.zyb", "9.9.0");
    const auto strings = bank ("Strings", { "Strings.zyb" });
    ASSERT_EQ (scanOne ({ folder }, strings).installedVersion, "9.9.0");

    // The current index is read as raw bytes so that one bit can be flipped; after that,
    // decodeFolderIndex rejects it and readFolderIndex returns nothing.
    auto bytes = testing::readBytes (folderIndexFile (folder));
    bytes[bytes.size() - 3] ^= 0x01; // inside the version text
    testing::writeBytes (folderIndexFile (folder), bytes);
    EXPECT_FALSE (readFolderIndex (folder).has_value());

    // With no usable index the file is read again, and the index is rebuilt from what the scan
    // finds.
    EXPECT_EQ (scanOne ({ folder }, strings).installedVersion, "1.0.0") << "the file itself is looked at";
    const auto remade = readFolderIndex (folder);
    ASSERT_TRUE (remade.has_value());
    ASSERT_EQ (remade->containers.size(), 1u);
    EXPECT_EQ (remade->containers[0].version, "1.0.0");
    forgetFolderIndex (folder);
}
// Hundreds of containers in each of two folders, looked at in parallel runs: one rewritten in
// place (same file, same size, a later time) is reported with its new version, the others from
// the index.
TEST (LibraryFolders, AContainerRewrittenInPlaceAmongHundredsIsSeenAsChanged)
{
    testing::ScratchFolder scratch ("library");
    const auto a = scratch / "a", b = scratch / "b";
    // Both containers are built once and copied to every file; equal sizes let the rewrite in
    // place keep the size.
    writeBankContainer (scratch.get().getChildFile ("first.zyb"), "1.0.0");
    writeBankContainer (scratch.get().getChildFile ("second.zyb"), "2.0.0");
    const auto first = testing::readBytes (scratch.get().getChildFile ("first.zyb"));
    const auto second = testing::readBytes (scratch.get().getChildFile ("second.zyb"));
    ASSERT_EQ (first.size(), second.size());
    // Made long before the scans, so that the rewrite's time differs whatever the clock's grain.
    const timespec longAgo[2] = { { 1600000000, 0 }, { 1600000000, 0 } };
    // 300 copies in each folder, Bank0 to Bank299 in a and Other0 to Other299 in b, all stamped
    // with the same old time.
    for (const auto& [folder, stem] : { std::pair (a, "Bank"), std::pair (b, "Other") })
        for (int i = 0; i < 300; ++i)
        {
            const auto file = folder.getChildFile (stem + juce::String (i) + ".zyb");
            testing::writeBytes (file, first);
            ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), longAgo, 0), 0);
        }

    const auto rewritten = bank ("Bank", { "Bank0.zyb", "Bank150.zyb", "Bank299.zyb" });
    const auto other = bank ("Other", { "Other150.zyb", "Other299.zyb" });
    // This scan indexes both folders.
    ASSERT_EQ (scanOne ({ a, b }, rewritten).installedVersion, "1.0.0");

    const auto target = a.getChildFile ("Bank299.zyb");
    const auto before = statOf (target);
    rewriteInPlace (target, second);
    // The inode and size are unchanged, so only the modification time can reveal the rewrite.
    ASSERT_EQ (statOf (target).st_ino, before.st_ino);
    ASSERT_EQ (statOf (target).st_size, before.st_size);

    EXPECT_EQ (scanOne ({ a, b }, rewritten).installedVersion, "2.0.0");
    // Other's containers in b are untouched and keep their stored version.
    EXPECT_EQ (scanOne ({ a, b }, other).installedVersion, "1.0.0");
    forgetFolderIndex (a);
    forgetFolderIndex (b);
}
} // namespace varno::installed
