#include "platform/Volume.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno::platform
{
TEST (Volume, MountPointAndLabelOfKnownPlaces)
{
    const auto windows = juce::File (juce::SystemStats::getEnvironmentVariable ("SystemRoot", "C:\\windows"));
    EXPECT_EQ (mountPointOf (windows), juce::File ("C:\\"));
    EXPECT_EQ (mountPointOf (juce::File ("C:\\")), juce::File ("C:\\"));

    // A folder that does not exist yet is looked up through its parents, and has its volume's label
    // (which may be empty: a volume need not have one).
    const auto missing = testing::testHome().getChildFile ("not/yet/there");
    EXPECT_EQ (mountPointOf (missing), mountPointOf (testing::testHome()));
    EXPECT_EQ (volumeLabel (missing), volumeLabel (testing::testHome()));
}

// The drives of a Wine prefix are folders of the machine's own file systems: telling two volumes
// apart is left to a real Windows machine.
TEST (Volume, IdentitiesOfOneVolumeAreEqual)
{
    const auto home = volumeIdOf (testing::testHome());
    ASSERT_TRUE (home.has_value());
    EXPECT_EQ (volumeIdOf (testing::testHome().getParentDirectory()), home);
    EXPECT_FALSE (volumeIdOf (testing::testHome().getChildFile ("not/yet/there")).has_value());
}
} // namespace varno::platform
