/*
 * Starts installers and uninstallers as child processes without a shell. executeProcess checks
 * that the executable is a file, splits the argument string into a list and hands it to
 * platform::startProcess. The install helpers turn its failure into a runtime_error.
 * uninstallApplication walks the entries of each uninstall key path and runs the uninstaller of
 * the first matching maker entry with the silent switch.
 */
#include "installed/Installers.h"

#include "installed/UninstallEntries.h"
#include "platform/Process.h"

#include <stdexcept>

namespace varno::installed
{
const char* const silentSwitch = "/VERYSILENT";

bool executeProcess (const juce::File& executable, const juce::String& arguments, juce::String& errorMessage, bool wait)
{
    if (! executable.existsAsFile())
    {
        errorMessage = "File " + executable.getFullPathName() + " do not exists";
        return false;
    }

    juce::StringArray argumentList;
    // Double quotes group a token, e.g. /VERYSILENT "/DIR=/a b" x gives three tokens, the middle
    // one still quoted until unquoted strips it.
    argumentList.addTokens (arguments, " ", "\"");
    // Without this an empty argument string or doubled spaces would pass empty arguments.
    argumentList.removeEmptyStrings();
    for (auto& argument : argumentList)
        argument = argument.unquoted();

    return platform::startProcess (executable, argumentList, wait, errorMessage);
}

namespace
{
void startInstaller (const juce::File& installer, const juce::String& arguments, bool wait)
{
    juce::String errorMessage;
    if (! executeProcess (installer, arguments, errorMessage, wait))
        throw std::runtime_error (("INSTALL: Exe Error: " + errorMessage).toStdString());
}

juce::String unquoteUninstallString (const juce::String& text)
{
    // Only a leading quote starts stripping; a trailing quote of either kind is then dropped, so
    // "u.exe" /LOG becomes u.exe" /LOG.
    if (! text.startsWithChar ('"') && ! text.startsWithChar ('\''))
        return text;
    auto path = text.substring (1);
    if (path.endsWithChar ('"') || path.endsWithChar ('\''))
        path = path.dropLastCharacters (1);
    return path;
}
} // namespace

void runInstaller (const juce::File& installer, bool silent)
{
    startInstaller (installer, silent ? silentSwitch : "", true);
}

void launchInstaller (const juce::File& installer)
{
    startInstaller (installer, {}, false);
}

void uninstallApplication (const juce::String& name)
{
    // Spaces and quote characters are removed, so Kel"vra' is matched as Kelvra.
    const auto productName = name.removeCharacters (" \"'");

    for (const auto& keyPath : uninstallKeyPaths)
    {
        const auto entries = enumerateUninstallEntries (keyPath);
        // A key path whose entries cannot be listed is skipped.
        if (! entries)
            continue;

        for (const auto& entry : *entries)
        {
            if (! isMakersEntry (keyPath, entry, productName))
                continue;

            const auto path = unquoteUninstallString (readUninstallValue (keyPath, entry, "UninstallString"));
            // A relative path is taken from the current working directory.
            const auto uninstaller = juce::File::isAbsolutePath (path)
                                         ? juce::File (path)
                                         : juce::File::getCurrentWorkingDirectory().getChildFile (path);
            juce::String errorMessage;
            if (! executeProcess (uninstaller, silentSwitch, errorMessage, true))
                throw std::runtime_error (("UNINSTALL: Exe Error: " + errorMessage).toStdString());
            // Only the first matching entry of each key path runs.
            break;
        }
    }
}
} // namespace varno::installed
