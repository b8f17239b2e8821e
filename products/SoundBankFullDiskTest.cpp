// A full disk: the install and temporary folders on a small tmpfs that the test mounts (as root,
// which CI is; skipped with a message otherwise) and always unmounts.

#include "products/test/ProductFixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace varno::products::testing
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace
{
// Mounts an 8 MiB tmpfs under the scratch folder and puts both the install folder and the
// temporary folder on it, so installs meet a real full disk.
class SoundBankFullDiskTest : public ProductFixture
{
protected:
    void SetUp() override
    {
        // A skip in SetUp still runs TearDown, where the mounted flag keeps it from unmounting
        // anything.
        if (geteuid() != 0)
            GTEST_SKIP() << "mounting a small file system needs root: the full-disk tests run as root only";
        ASSERT_TRUE (volume.createDirectory());
        // The size option caps the volume at 8 MiB. Mode 0700 keeps the folder the current user's
        // own, as the folder checks require.
        if (mount ("tmpfs", volume.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=8m,mode=0700") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror (errno) << "): the full-disk tests need one";
        // Set only after a successful mount, so TearDown unmounts only what this test mounted.
        mounted = true;
        settings->setInstallFolder (volume.getChildFile ("install"));
        settings->setTmpFolder (volume.getChildFile ("tmp"));
        realFreeSpace = true;
    }

    void TearDown() override
    {
        if (! mounted)
            return;
        // Every job is cancelled, and the test waits up to 10 s for idle, so no job is still
        // writing when the volume goes.
        for (const auto& job : ops->getJobTable().snapshot())
            job->state.cancel();
        waitUntilIdle (10000);
        // Detached even when a file on it is still open, so the mount never outlives the test.
        EXPECT_EQ (umount2 (volume.getFullPathName().toRawUTF8(), MNT_DETACH), 0) << std::strerror (errno);
    }

    juce::File installed (const char* name) const { return volume.getChildFile ("install").getChildFile (name); }
    juce::File tempFolder() const { return volume.getChildFile ("tmp/VarnoTavikTempFolder"); }

    // True when any GET of /files/<archiveName> was recorded. It tells a refusal before the
    // download from one after it.
    bool fetched (const std::string& archiveName) const
    {
        for (const auto& r : files->requests())
            if (r.method == "GET" && r.path == "/files/" + archiveName)
                return true;
        return false;
    }

    juce::File volume = scratch / "volume";
    bool mounted = false;
};
} // namespace

TEST_F (SoundBankFullDiskTest, ABankLargerThanTheFreeSpaceFailsBeforeItsDownload)
{
    serveArchive ("Large.rar", { "Large.zyb" }, 64 * 1024);
    // The declared install size of 16 << 20 bytes (16 MiB) is twice the 8 MiB volume, while the
    // archive itself is only about 64 KiB.
    call ("clientDownload", soundBank (81, "Large", { "Large.zyb" }, "Large.rar", 16 << 20));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(),
                 ElementsAre (HasSubstr ("{\"type\": \"installError\", \"error\": \"Not enough space at "
                                         + installed ("").getFullPathName().toStdString() + " required: "
                                         + std::to_string (served.getChildFile ("Large.rar").getSize() / 1024)
                                         + " KB + 16 MB")));
    // Nothing was requested, so the space was refused before the download started.
    EXPECT_FALSE (fetched ("Large.rar"));
    EXPECT_FALSE (installed ("Large.zyb").exists());
}

// The page understates the bank's size: what the archive unpacks to does not fit the space left
// after its download, so it is refused before anything of it is extracted.
TEST_F (SoundBankFullDiskTest, AnArchiveLargerThanTheSpaceLeftKeepsThePreviousVersion)
{
    // Two versions of one container: a 256 KiB body first, then a 3 MiB body for the update.
    serveArchive ("Piano-1.rar", { "Felt Piano.zyb" }, 256 * 1024, {}, 1);
    serveArchive ("Piano-2.rar", { "Felt Piano.zyb" }, 3 * 1024 * 1024, {}, 2);
    call ("clientDownload", soundBank (82, "Felt Piano", { "Felt Piano.zyb" }, "Piano-1.rar"));
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
    const auto previous = varno::testing::readBytes (installed ("Felt Piano.zyb"));

    // Room for the new archive and half of what it unpacks to.
    const auto archiveSize = served.getChildFile ("Piano-2.rar").getSize();
    const auto filler = volume.getChildFile ("filler");
    varno::testing::writeBytes (
        filler, std::string (static_cast<size_t> (volume.getBytesFreeOnVolume() - archiveSize - (3 << 20) / 2), 'f'));
    page.clear();
    call ("clientDownload", soundBank (82, "Felt Piano", { "Felt Piano.zyb" }, "Piano-2.rar"));
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_EQ (page.notifications().size(), 1u);
    EXPECT_THAT (page.notifications()[0],
                 StartsWith ("[\"notify\", {\"type\": \"installError\", \"error\": \"Not enough space at "
                             + installed ("").getFullPathName().toStdString() + " required: 3 MB available: "));
    // The archive was fetched, so this refusal comes after the download and before extraction.
    EXPECT_TRUE (fetched ("Piano-2.rar"));
    EXPECT_TRUE (varno::testing::readBytes (installed ("Felt Piano.zyb")) == previous)
        << "the previous version changed";
    // Only the previous container is left in the install folder, and the temporary folder was
    // emptied.
    EXPECT_EQ (installed ("").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_EQ (tempFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // Space freed, the same update goes through.
    ASSERT_TRUE (filler.deleteFile());
    page.clear();
    call ("clientDownload", soundBank (82, "Felt Piano", { "Felt Piano.zyb" }, "Piano-2.rar"));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
    // The 3 MiB body plus 24 bytes, the same overhead the bank's declared sizes add to each body.
    EXPECT_EQ (installed ("Felt Piano.zyb").getSize(), (3 << 20) + 24);
    EXPECT_EQ (installed ("").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
}

// A repair that does not fit says which container it leaves damaged, and keeps the rest as it was.
TEST_F (SoundBankFullDiskTest, ARepairThatDoesNotFitNamesTheContainerItLeavesDamaged)
{
    serveArchive ("Small.rar", { "Small.zyb" }, 64 * 1024, {}, 1);
    serveArchive ("Big.rar", { "Big.zyb" }, 2 << 20, {}, 2);
    // Two entries, each with its own link, so each container comes from its own archive. Each
    // declared size is the body plus 24 bytes.
    const auto bank = juce::String (R"({"type": "sound", "id": 83, "name": "Pads", "version": "0.0.0", "files": [)")
                      + R"({"name": "Small.zyb", "size": )" + juce::String ((64 << 10) + 24) + R"(, "link": ")"
                      + files->url ("Small.rar") + R"("}, {"name": "Big.zyb", "size": )" + juce::String ((2 << 20) + 24)
                      + R"(, "link": ")" + files->url ("Big.rar") + R"("}]})";
    call ("clientDownload", bank);
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
    auto damaged = varno::testing::readBytes (installed ("Big.zyb"));
    // Flipping one bit at byte 1000 makes Big.zyb fail its check, so the next install must repair
    // it.
    damaged[1000] = static_cast<char> (damaged[1000] ^ 1);
    varno::testing::writeBytes (installed ("Big.zyb"), damaged);
    const auto small = varno::testing::readBytes (installed ("Small.zyb"));

    const auto filler = volume.getChildFile ("filler");
    varno::testing::writeBytes (filler,
                                std::string (static_cast<size_t> (volume.getBytesFreeOnVolume() - (1 << 20)), 'f'));
    page.clear();
    call ("clientDownload", bank);
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_EQ (page.notifications().size(), 1u);
    EXPECT_THAT (
        page.notifications()[0],
        StartsWith (R"(["notify", {"type": "installError", "error": "Not enough space for the temporary file )"));
    EXPECT_THAT (page.notifications()[0],
                 HasSubstr ("\\nNot repaired: " + installed ("Big.zyb").getFullPathName().toStdString() + "\""));
    const auto requests = files->requests();
    // Small.rar was requested once over both installs: its intact container was not fetched for
    // the repair.
    EXPECT_EQ (std::count_if (requests.begin(), requests.end(),
                              [] (const auto& r) { return r.method == "GET" && r.path == "/files/Small.rar"; }),
               1)
        << "the intact container was fetched again";
    EXPECT_TRUE (varno::testing::readBytes (installed ("Small.zyb")) == small);
    // Big.zyb still holds the flipped bit.
    EXPECT_TRUE (varno::testing::readBytes (installed ("Big.zyb")) == damaged) << "nothing unchecked was put in place";

    ASSERT_TRUE (filler.deleteFile());
    page.clear();
    call ("clientDownload", bank);
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
    // With the space freed, the damaged Big.zyb has been replaced.
    EXPECT_FALSE (varno::testing::readBytes (installed ("Big.zyb")) == damaged);
}
} // namespace varno::products::testing
