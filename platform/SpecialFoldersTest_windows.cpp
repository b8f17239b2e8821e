/*
 * Windows counterparts of the folder tests. Each folder function is compared with the environment
 * variable the system sets for the same known folder. Folder creation must make the parents,
 * accept an existing folder, fail below a file, and succeed for every thread in a race. Modes are
 * not checked, because these folders inherit their access lists.
 */
#include "platform/SpecialFolders.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace varno::platform
{
TEST (SpecialFolders, AreTheSystemsKnownFolders)
{
    // The environment the system sets up for each user names the same folders.
    const struct
    {
        const char* variable;
        juce::File folder;
    } cases[] = {
        { "APPDATA", applicationDataFolder() },
        { "LOCALAPPDATA", cacheFolder() },
        { "ProgramFiles", programFilesFolder() },
        { "TEMP", temporaryFolder() }, // the test main points TEMP into the test home
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.variable);
        const auto expected = juce::SystemStats::getEnvironmentVariable (c.variable, {});
        // An empty or relative variable would make the comparison meaningless, so the test stops
        // on that variable.
        ASSERT_TRUE (juce::File::isAbsolutePath (expected));
        EXPECT_EQ (c.folder, juce::File (expected));
    }
    EXPECT_EQ (applicationFolder(), applicationDataFolder().getChildFile ("Varno Tavik"));
    EXPECT_TRUE (temporaryFolder().isAChildOf (testing::testHome()));
}

TEST (SpecialFolders, FoldersAreMadeWithTheirParentsAndAnExistingOneCounts)
{
    testing::ScratchFolder scratch ("folders");
    // The accented letters check that the path survives the conversion to wide characters and
    // back.
    const auto folder = scratch / u8"a/b/Varno Tavik \u00e9t\u00e9";
    ASSERT_TRUE (createPrivateFolder (folder));
    EXPECT_TRUE (folder.isDirectory());
    EXPECT_TRUE (createPrivateFolder (folder));
    EXPECT_TRUE (createFolder (folder));

    testing::writeBytes (scratch / "file", "x");
    // makeFolder sees that "file" is not a folder, and CreateDirectoryW then fails with
    // ERROR_ALREADY_EXISTS. isFolder is still false, so the call returns false.
    EXPECT_FALSE (createPrivateFolder (scratch / "file"));
    // The recursion reaches the parent "file" first and fails there, so "sub" is never attempted.
    EXPECT_FALSE (createFolder (scratch / "file/sub"));
}

// Whichever caller loses the race to make a folder must still succeed.
TEST (SpecialFolders, FoldersMadeByManyThreadsAtOnceAllSucceed)
{
    testing::ScratchFolder scratch ("racing");
    for (int round = 0; round < 50; ++round)
    {
        // Each round uses a new path, so every round races to create all three levels again.
        const auto folder = scratch / ("round" + juce::String (round) + "/a/b");
        std::atomic<int> ready{ 0 };
        std::atomic<int> failures{ 0 };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back (
                [&, t]
                {
                    // A spin barrier: the create calls start only once all four threads are
                    // running.
                    ++ready;
                    while (ready < 4)
                        std::this_thread::yield();
                    if (! (t % 2 == 0 ? createFolder (folder) : createPrivateFolder (folder)))
                        ++failures;
                });
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ (failures.load(), 0) << "round " << round;
    }
}
} // namespace varno::platform
