#include "platform/SpecialFolders.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno::platform
{
TEST (SpecialFolders, FollowTheXdgVariablesOfTheTestHome)
{
    const auto home = testing::testHome();
    EXPECT_EQ (applicationDataFolder(), home.getChildFile (".config"));
    EXPECT_EQ (programFilesFolder(), home.getChildFile (".local/share"));
    EXPECT_EQ (applicationFolder(), home.getChildFile (".config/Varno Tavik"));
}

TEST (SpecialFolders, FallBackToHomeWhenTheVariablesAreUnsetOrRelative)
{
    const auto saved = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    setenv ("XDG_CONFIG_HOME", "relative/path", 1);
    EXPECT_EQ (applicationDataFolder(), testing::testHome().getChildFile (".config"));
    unsetenv ("XDG_CONFIG_HOME");
    EXPECT_EQ (applicationDataFolder(), testing::testHome().getChildFile (".config"));
    setenv ("XDG_CONFIG_HOME", saved.toRawUTF8(), 1);
}
} // namespace varno::platform
