// support-bundle: the support bundle the Troubleshooting menu saves, for a user without the
// application's window (or with an application that does not start).

#include "Commands.h"
#include "ToolSupport.h"

#include "settings/AppSettings.h"
#include "support/SupportBundle.h"

#include <cstdio>
#include <stdexcept>

namespace varno::tool
{
int supportBundleCommand (const Arguments& arguments)
{
    const auto destination = fileArgument (arguments.words[0]);
    try
    {
        juce::PropertiesFile properties (settingsFileOptions());
        // Ctrl-C or SIGTERM ends it with "stopped", leaving no bundle behind.
        support::writeSupportBundle (destination, support::sourcesOf (AppSettings (&properties)), &stopFlag());
    }
    catch (const std::exception& error)
    {
        printError (error.what());
        return exitFailure;
    }
    std::printf ("%s\n", destination.getFullPathName().toRawUTF8());
    return exitSuccess;
}
} // namespace varno::tool
