/*
 * Checks the Linux folder functions inside the test home. The folders must follow the XDG
 * variables and fall back to HOME. createPrivateFolder must give a new folder mode 0700, tighten
 * one that only group and others may read, and leave one that others may write to as it is. Every
 * caller in a race to create the same path must succeed. Each test restores the environment
 * variables it changes.
 */
#include "platform/SpecialFolders.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace varno::platform
{
TEST (SpecialFolders, FollowTheXdgVariablesOfTheTestHome)
{
    const auto home = testing::testHome();
    EXPECT_EQ (applicationDataFolder(), home.getChildFile (".config"));
    EXPECT_EQ (programFilesFolder(), home.getChildFile (".local/share"));
    EXPECT_EQ (applicationFolder(), home.getChildFile (".config/Varno Tavik"));
    EXPECT_EQ (cacheFolder(), home.getChildFile (".cache"));
    EXPECT_EQ (temporaryFolder(), home.getChildFile (".cache/Varno Tavik"));
}

TEST (SpecialFolders, FallBackToHomeWhenTheVariablesAreUnsetOrRelative)
{
    const auto saved = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    // A relative XDG_CONFIG_HOME is treated like an unset one, so both cases must give ~/.config.
    setenv ("XDG_CONFIG_HOME", "relative/path", 1);
    EXPECT_EQ (applicationDataFolder(), testing::testHome().getChildFile (".config"));
    unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (applicationDataFolder(), testing::testHome().getChildFile (".config"));
    // The saved value is put back so that later tests see the test home's settings again.
    setenv ("XDG_CONFIG_HOME", saved.toRawUTF8(), 1);

    const auto savedCache = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    unsetenv ("XDG_CACHE_HOME");
    // temporaryFolder is built from the cache folder, so with XDG_CACHE_HOME unset it must move to
    // ~/.cache/Varno Tavik.
    EXPECT_EQ (temporaryFolder(), testing::testHome().getChildFile (".cache/Varno Tavik"));
    setenv ("XDG_CACHE_HOME", savedCache.toRawUTF8(), 1);
}

TEST (SpecialFolders, PrivateFolderIsMadeForItsOwnerOnlyAndAnExistingOneCounts)
{
    testing::ScratchFolder scratch ("private");
    // The missing parents "a/b" check that parents are created as well; the mode is checked only
    // on the last folder.
    const auto folder = scratch / "a/b/Varno Tavik";
    ASSERT_TRUE (createPrivateFolder (folder));
    struct stat info
    {};
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    // Masking with 0777 drops the file-type bits of st_mode, so only the permission bits are
    // compared.
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    EXPECT_TRUE (createPrivateFolder (folder));
    EXPECT_TRUE (createFolder (folder));

    // A folder an earlier version made with the umask's rights is tightened; a plain folder is not.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
    // createFolder succeeds on an existing folder without touching its mode, so 0755 must remain.
    EXPECT_TRUE (createFolder (folder));
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0755u);
    // The folder belongs to the test user, and only the read and enter rights of group and others
    // exceed 0700, so it is tightened back to 0700.
    EXPECT_TRUE (createPrivateFolder (folder));
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
    // Others may have put something in one they could write to: it stays as it is, to be refused.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0777), 0);
    // This still returns true, even though the mode stays at 0777.
    EXPECT_TRUE (createPrivateFolder (folder));
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0777u);

    testing::writeBytes (scratch / "file", "x");
    // A path that exists as a file is not a folder, so this fails. The next call fails because its
    // parent is that file.
    EXPECT_FALSE (createPrivateFolder (scratch / "file"));
    EXPECT_FALSE (createFolder (scratch / "file/sub"));
}

// The toolkit's createDirectory fails with "File exists" for whichever caller loses the race to
// make a folder; here every caller must succeed.
TEST (SpecialFolders, FoldersMadeByManyThreadsAtOnceAllSucceed)
{
    testing::ScratchFolder scratch ("racing");
    // Fifty rounds, each with a fresh path, give many chances for two threads to create the same
    // folder at the same moment.
    for (int round = 0; round < 50; ++round)
    {
        const auto folder = scratch / ("round" + juce::String (round) + "/a/b");
        std::atomic<int> ready{ 0 };
        std::atomic<int> failures{ 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back (
                [&, t]
                {
                    // The ready counter acts as a spin barrier: no thread starts creating until
                    // all four are running, so the calls overlap.
                    ++ready;
                    while (ready < 4)
                        std::this_thread::yield();
                    // Even threads call createFolder and odd ones call createPrivateFolder, so the
                    // two functions race each other on the same path.
                    if (! (t % 2 == 0 ? createFolder (folder) : createPrivateFolder (folder)))
                        ++failures;
                });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ (failures.load(), 0) << "round " << round;
    }
}
} // namespace varno::platform
