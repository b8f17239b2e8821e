/*
 * Tests on a system with symbolic links that the sound-bank search lists only the root's
 * containers when not recursive. When recursive it must follow a link to a file, leave out a
 * dangling link and end a link cycle instead of looping.
 */
#include "installed/SoundBankFolders.h"
#include "installed/test/FoundFiles.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace varno::installed
{
TEST (FolderWalk, SearchFollowsLinksAndSurvivesLinkCycles)
{
    testing::ScratchFolder scratch ("walk");
    const auto root = scratch.get();
    for (auto name : { "b.zyb", "sub/c.zyb", "sub/deeper/d.Zyb", "other/e.zyb" })
        testing::writeBytes (root.getChildFile (name), "x");
    // A link back up the tree, a link to a file, a dangling link.
    ASSERT_EQ (symlink ("..", root.getChildFile ("sub/deeper/up").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ("../b.zyb", root.getChildFile ("other/linked.zyb").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (symlink ("/nowhere/x.zyb", root.getChildFile ("dangling.zyb").getFullPathName().toRawUTF8()), 0);

    // The dangling link is not listed, since what it leads to cannot be looked at.
    EXPECT_EQ (relativeNames (findSoundBankFiles ({ { root, false } }), root), "b.zyb");
    // The link sub/deeper/up adds no repeated names, other/linked.zyb is listed under its own
    // path, and d.Zyb shows the suffix matching any case.
    EXPECT_EQ (relativeNames (findSoundBankFiles ({ { root, true } }), root),
               "b.zyb other/e.zyb other/linked.zyb sub/c.zyb sub/deeper/d.Zyb");
}
} // namespace varno::installed
