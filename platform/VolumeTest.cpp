/*
 * Checks the Linux volume lookups against places every Linux machine has: the root, the proc
 * filesystem at /proc, and a folder under the test home that does not exist yet, which gets its
 * mount point and label through its parents but no identity.
 */
#include "platform/Volume.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno::platform
{
TEST (Volume, MountPointAndLabelOfKnownPlaces)
{
    EXPECT_EQ (mountPointOf (juce::File ("/")), juce::File ("/"));
    EXPECT_EQ (mountPointOf (juce::File ("/proc/self")), juce::File ("/proc"));
    EXPECT_EQ (volumeLabel (juce::File ("/proc/self/status")), "/proc");

    // A folder that does not exist yet is looked up through its parents.
    const auto missing = testing::testHome().getChildFile ("not/yet/there");
    EXPECT_EQ (mountPointOf (missing), mountPointOf (testing::testHome()));
    EXPECT_FALSE (volumeLabel (missing).isEmpty());
}

TEST (Volume, IdentitiesTellVolumesApart)
{
    const auto home = volumeIdOf (testing::testHome());
    ASSERT_TRUE (home.has_value());
    EXPECT_EQ (volumeIdOf (testing::testHome().getParentDirectory()), home);
    // /proc is its own filesystem, so its device number must differ from the home's.
    EXPECT_NE (volumeIdOf (juce::File ("/proc/self")), home);
    EXPECT_FALSE (volumeIdOf (testing::testHome().getChildFile ("not/yet/there")).has_value());
}
} // namespace varno::platform
