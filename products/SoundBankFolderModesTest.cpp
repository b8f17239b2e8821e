// The install and temporary folders' owners and modes (POSIX permission bits; Linux only).

#include "products/test/ProductFixture.h"

#include <gmock/gmock.h>

#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

namespace varno::products::testing
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SoundBankFolderModesTest : public ProductFixture
{
protected:
    juce::File tempFolder() const { return tmpFolder.getChildFile ("VarnoTavikTempFolder"); }

    static int modeOf (const juce::File& file)
    {
        struct stat info
        {};
        return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? static_cast<int> (info.st_mode & 07777) : -1;
    }

    static void setMode (const juce::File& file, int mode)
    {
        ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), static_cast<mode_t> (mode)), 0);
    }
};

// An install folder without write access gets the owner's write bit back, and nothing more: with
// the umask 022 nothing the install touched or made is writable by group or others.
TEST_F (SoundBankFolderModesTest, InstallGivesWriteAccessToTheOwnerOnly)
{
    const auto previousMask = ::umask (022);
    serveArchive ("Strings.rar", { "Strings.zyb" });
    const auto notes = installFolder.getChildFile ("Notes");
    const auto old = notes.getChildFile ("Old.txt");
    varno::testing::writeBytes (old, "old");
    setMode (old, 0444);
    setMode (notes, 0555);
    setMode (installFolder, 0555);
    // The temporary folder as an earlier version made it: the download in it is the user's alone.
    ASSERT_TRUE (tempFolder().createDirectory());
    setMode (tempFolder(), 0755);

    call ("clientDownload", soundBank (42, "Strings", { "Strings.zyb" }, "Strings.rar"));
    ASSERT_TRUE (waitUntilIdle());
    ::umask (previousMask);
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
    EXPECT_EQ (modeOf (installFolder), 0755);
    EXPECT_EQ (modeOf (notes), 0755);
    EXPECT_EQ (modeOf (old), 0644);
    EXPECT_EQ (modeOf (tempFolder()), 0700);
}

// Install and temporary folders that another user owns or may change are refused before anything
// is fetched; a folder everyone may write to is fine with the sticky bit (as /tmp has).
TEST_F (SoundBankFolderModesTest, FoldersOfOtherUsersAreRefused)
{
    serveArchive ("Strings.rar", { "Strings.zyb" });
    ASSERT_TRUE (installFolder.createDirectory());
    ASSERT_TRUE (tempFolder().createDirectory());
    struct Case
    {
        juce::File folder;
        uid_t owner;
        int mode;
        std::string error; // empty: the install succeeds
    };
    const Case cases[] = {
        { installFolder, 65534, 0755, ": it belongs to another user" },
        { tempFolder(), 65534, 0755, ": it belongs to another user" },
        { installFolder, 0, 0777, ": every user can write to it" },
        { tempFolder(), 0, 0777, ": every user can write to it" },
        { installFolder, 0, 01777, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder.getFullPathName() + " mode " + juce::String (c.mode) + " owner "
                      + juce::String (c.owner));
        if (c.owner != 0 && ::geteuid() != 0)
        {
            std::cout << "skipped: only root can give a folder to another user\n";
            continue;
        }
        const auto owner = c.owner != 0 ? c.owner : ::geteuid();
        ASSERT_EQ (::chown (c.folder.getFullPathName().toRawUTF8(), owner, static_cast<gid_t> (-1)), 0);
        setMode (c.folder, c.mode);
        page.clear();
        const auto requestsBefore = files->requests().size();

        call ("clientDownload", soundBank (42, "Strings", { "Strings.zyb" }, "Strings.rar"));
        ASSERT_TRUE (waitUntilIdle());
        if (c.error.empty())
        {
            EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("installSuccess")));
        }
        else
        {
            EXPECT_THAT (page.notifications(),
                         ElementsAre (R"(["notify", {"type": "installError", "error": "Unsafe folder )"
                                      + c.folder.getFullPathName().toStdString() + c.error
                                      + R"(", "id_product": 42}])"));
            EXPECT_EQ (files->requests().size(), requestsBefore);
            EXPECT_EQ (modeOf (c.folder), c.mode);
        }
        ASSERT_EQ (::chown (c.folder.getFullPathName().toRawUTF8(), ::geteuid(), static_cast<gid_t> (-1)), 0);
        setMode (c.folder, 0755);
        installFolder.getChildFile ("Strings.zyb").deleteFile();
    }
}
} // namespace varno::products::testing
