#include "platform/SpecialFolders.h"

namespace varno::platform
{
namespace
{
juce::File xdgFolder (const char* variable, const char* fallbackUnderHome)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});
    if (juce::File::isAbsolutePath (value))
        return juce::File (value);
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (fallbackUnderHome);
}
} // namespace

juce::File applicationDataFolder()
{
    return xdgFolder ("XDG_CONFIG_HOME", ".config");
}

juce::File programFilesFolder()
{
    return xdgFolder ("XDG_DATA_HOME", ".local/share");
}

juce::File temporaryFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}

juce::File applicationFolder()
{
    return applicationDataFolder().getChildFile ("Varno Tavik");
}
} // namespace varno::platform
