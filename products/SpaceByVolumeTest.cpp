// Space is reckoned on the volume each job writes to: two library folders on two small file
// systems of different sizes that the test mounts (as root; skipped with a message otherwise).

#include "products/test/ProductFixture.h"
#include "testing/TmpfsMount.h"

#include <gmock/gmock.h>

namespace varno::products::testing
{
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace
{
// Two tmpfs mounts of 4m and 64m serve as the library folders, small first. A test is skipped with
// the mount's reason when either mount is missing.
class SpaceByVolumeTest : public ProductFixture
{
protected:
    void SetUp() override
    {
        if (! small.isMounted())
            GTEST_SKIP() << small.skipReason();
        if (! large.isMounted())
            GTEST_SKIP() << large.skipReason();
        settings->setLibraryFolders ({ small.folder(), large.folder() });
        realFreeSpace = true;
    }

    void TearDown() override
    {
        // A job still held at a stage is cancelled, so no job outlives the mounts.
        for (const auto& job : ops->getJobTable().snapshot())
            job->state.cancel();
        waitUntilIdle (10000);
    }

    // 16 MiB: more than the 4m volume holds, less than the 64m one.
    static constexpr juce::int64 bankSize = 16 << 20; // the page's size: more than the small volume holds
    varno::testing::TmpfsMount small{ scratch / "small", "4m" };
    varno::testing::TmpfsMount large{ scratch / "large", "64m" };
};
} // namespace

TEST_F (SpaceByVolumeTest, AnUpdateIsCheckedAgainstTheVolumeOfTheInstalledVersion)
{
    serveArchive ("Pads.rar", { "Pads.zyb" });
    serveArchive ("Keys.rar", { "Keys.zyb" });
    // Pads is already installed on the large volume, so its update is reckoned there.
    varno::testing::writeBytes (large.folder().getChildFile ("Pads.zyb"), containerBytes (3000, 9));

    call ("clientDownload", soundBank (2, "Pads", { "Pads.zyb" }, "Pads.rar", bankSize));
    ASSERT_TRUE (waitUntilIdle());
    call ("clientDownload", soundBank (3, "Keys", { "Keys.zyb" }, "Keys.rar", bankSize));
    ASSERT_TRUE (waitUntilIdle());
    // Keys is new and goes to the default library folder, the small one, so only it fails, naming
    // that folder.
    EXPECT_THAT (page.notifications(),
                 ElementsAre (HasSubstr (R"("type": "installSuccess")"),
                              HasSubstr ("\"error\": \"Not enough space at "
                                         + small.folder().getFullPathName().toStdString() + " required: ")));
    EXPECT_EQ (large.folder().getChildFile ("Pads.zyb").getSize(), 4000 + 24) << "the update went in";
}

TEST_F (SpaceByVolumeTest, JobsShareTheFreeSpaceOfTheirOwnVolumeOnly)
{
    serveArchive ("Pads.rar", { "Pads.zyb" });
    varno::testing::writeBytes (large.folder().getChildFile ("Pads.zyb"), containerBytes (3000, 9));
    const auto& space = ops->getSpace();
    const auto freeOnLarge = space.availableAt (large.folder());
    const auto freeOnSmall = space.availableAt (small.folder());

    // Holds the job at Downloading, so its claims stay counted while the test reads the figures.
    onStage = holdOnceAt (JobStatus::Downloading);
    call ("clientDownload", soundBank (2, "Pads", { "Pads.zyb" }, "Pads.rar", bankSize));
    ASSERT_TRUE (waitFor ([&] { return space.availableAt (large.folder()) < freeOnLarge; }));
    // "elsewhere" does not exist, so its nearest existing folder, on the large volume, decides;
    // one bankSize claim is taken off.
    EXPECT_EQ (space.availableAt (large.folder().getChildFile ("elsewhere")), freeOnLarge - bankSize)
        << "a folder on the same volume shares the claim";
    EXPECT_EQ (space.availableAt (small.folder()), freeOnSmall) << "the other volume keeps its space";
    // The default library folder is the small one, which no claim of this job reaches.
    EXPECT_EQ (space.availableInstallSpace(), freeOnSmall);
}
} // namespace varno::products::testing
