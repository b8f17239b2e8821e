/*
 * Interprets a command line: application-scheme links are rewritten onto the store page's base
 * address, "http" lines are cut at their first space, and anything else yields an empty action.
 */
#include "app/CommandLine.h"

#include "settings/AppInfo.h"

namespace varno
{
CommandLineAction interpretCommandLine (const juce::String& commandLine, const juce::String& pageBaseUrl)
{
    if (commandLine.startsWith (AppInfo::urlSchemePrefix))
    {
        const auto address = commandLine.replace (AppInfo::urlSchemePrefix, pageBaseUrl + "/");
        if (juce::URL (address).getSubPath (false) == "open")
            return { true, std::nullopt };
        return { true, address };
    }

    if (commandLine.startsWith ("http"))
        return { true, commandLine.upToFirstOccurrenceOf (" ", false, true) };

    return {};
}

bool isDebugCommandLine (const juce::String& commandLine)
{
    return commandLine.contains (AppInfo::debugSwitch);
}
} // namespace varno
