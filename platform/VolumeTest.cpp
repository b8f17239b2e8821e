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
} // namespace varno::platform
