// library: the folders sound banks are installed into, and changes to their list.

#include "Commands.h"
#include "ToolSupport.h"

#include "installed/FolderAdoption.h"
#include "installed/SoundBankLibrary.h"
#include "settings/AppSettings.h"
#include "settings/SettingsFile.h"
#include "transfer/DescribeSize.h"

#include <cstdio>
#include <memory>

namespace varno::tool
{
namespace
{
const char* presenceName (installed::FolderPresence presence)
{
    switch (presence)
    {
        case installed::FolderPresence::present: return "present";
        case installed::FolderPresence::offline: return "offline";
        case installed::FolderPresence::unseen: break;
    }
    // FolderPresence::unseen reaches this return and is shown as "missing".
    return "missing";
}

int list (const juce::Array<juce::File>& folders, bool json)
{
    // One state per folder in the settings' list, printed in the order describeLibraryFolders
    // returns them.
    const auto states = installed::SoundBankLibrary (folders).describeLibraryFolders();
    if (json)
    {
        juce::Array<juce::var> result;
        for (const auto& state : states)
        {
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("path", state.folder.getFullPathName());
            entry->setProperty ("default", state.isDefault);
            entry->setProperty ("present", state.presence == installed::FolderPresence::present);
            // The "offline" key appears only for an offline folder. "present" is false for offline
            // and missing folders alike.
            if (state.presence == installed::FolderPresence::offline)
                entry->setProperty ("offline", true);
            entry->setProperty ("volume", state.volume);
            // An unknown free space (a negative freeBytes) becomes JSON null rather than a number.
            entry->setProperty ("free", state.freeBytes >= 0 ? juce::var (state.freeBytes) : juce::var());
            entry->setProperty ("containers", state.containers);
            entry->setProperty ("damaged", state.damaged);
            result.add (juce::var (entry));
        }
        // The second argument asks for the whole array on one line, so the output is a single line
        // of JSON.
        std::printf ("%s\n", juce::JSON::toString (result, true).toRawUTF8());
        return exitSuccess;
    }
    for (const auto& state : states)
    {
        const auto free =
            state.freeBytes >= 0 ? transfer::describeSize (state.freeBytes) + " free" : juce::String ("-");
        // Tab-separated columns: default marker, presence, path, volume or "-", free space or "-",
        // then the container count. The damaged count is appended only when nonzero, e.g. "5
        // containers, 2 damaged".
        std::printf ("%s\t%s\t%s\t%s\t%s\t%d containers%s\n", state.isDefault ? "default" : "-",
                     presenceName (state.presence), state.folder.getFullPathName().toRawUTF8(),
                     state.volume.isNotEmpty() ? state.volume.toRawUTF8() : "-", free.toRawUTF8(), state.containers,
                     state.damaged > 0 ? (", " + juce::String (state.damaged) + " damaged").toRawUTF8() : "");
    }
    return exitSuccess;
}

/** Checks what `folder` holds and records it, then lists it in the settings. Each adopted container
    is a line for a person, or with `json` a line ["adopted", {"file", "version"}]. */
int add (SettingsFile& file, AppSettings& settings, const juce::File& folder, bool json = false)
{
    // This is a working copy; the settings change only at the end, after adoption has succeeded.
    auto folders = settings.getLibraryFolders();
    if (! folder.isDirectory())
    {
        printError ("not a folder: " + folder.getFullPathName().toStdString());
        return exitFailure;
    }
    // addLibraryFolder returns false when the folder is already in the list, and the command then
    // fails without adopting anything.
    if (! addLibraryFolder (folders, folder))
    {
        printError ("already a library folder: " + folder.getFullPathName().toStdString());
        return exitFailure;
    }

    std::vector<installed::AdoptedContainer> adopted;
    const int run = runWithProgress (folder.getFileName().toStdString(), [&] (auto& stop, auto& progress, auto&)
                                     { adopted = installed::adoptFolder (folder, stop, progress); });
    // A stopped or failed adoption returns its status before any settings are written, so the
    // folder is not added.
    if (run != exitSuccess)
        return run;
    for (const auto& container : adopted)
    {
        const auto path = container.file.getFullPathName().toStdString();
        // Damaged and foreign containers are reported on error output, not printed as adopted, and
        // do not stop the folder from being added.
        if (container.damaged)
            printError ("damaged (kept, not counted as installed): " + path);
        else if (container.format == installed::IndexedContainer::Format::foreign)
            printError ("not a sound-bank container: " + path);
        else
        {
            // A container with no version is reported as "0.0.0".
            const auto version = container.version.isNotEmpty() ? container.version : juce::String ("0.0.0");
            if (json)
            {
                auto* adoptedFile = new juce::DynamicObject();
                adoptedFile->setProperty ("file", container.file.getFullPathName());
                adoptedFile->setProperty ("version", version);
                juce::Array<juce::var> line;
                line.add ("adopted");
                line.add (juce::var (adoptedFile));
                printOutputLine (juce::JSON::toString (line, true).toStdString());
            }
            else
                printOutputLine ("adopted " + path + " version " + version.toStdString());
        }
    }

    settings.setLibraryFolders (folders);
    // A failed settings write makes the command exit with failure, even though the adoption lines
    // were already printed.
    return file.writeIfNeeded() ? exitSuccess : exitFailure;
}
} // namespace

int adoptIntoLibrary (const juce::File& folder, bool json)
{
    auto file = openSettings();
    AppSettings settings (file.get());
    // Unlike add, an already-listed folder counts as success here and is not adopted again.
    if (settings.getLibraryFolders().contains (folder))
        return exitSuccess;
    return add (*file, settings, folder, json);
}

int libraryCommand (const Arguments& arguments)
{
    auto file = openSettings();
    AppSettings settings (file.get());
    const auto& words = arguments.words;
    if (words.empty())
        return list (settings.getLibraryFolders(), arguments.has ("--json"));

    const auto& action = words[0];
    // Apart from listing, exactly two words with one of the three actions are accepted; anything
    // else prints the usage line and exits with 2.
    if (words.size() != 2 || (action != "add" && action != "remove" && action != "default"))
    {
        printError ("usage: tavik-tool library [--json] | library add|remove|default DIR");
        return exitUsage;
    }
    const auto folder = fileArgument (words[1]);
    // An add given on the command line always prints plain lines, never JSON.
    if (action == "add")
        return add (*file, settings, folder);

    auto folders = settings.getLibraryFolders();
    if (action == "remove")
    {
        // The error message names both cases that return false: the folder is not listed, or it is
        // the only one.
        if (! removeLibraryFolder (folders, folder))
        {
            printError ("cannot remove " + folder.getFullPathName().toStdString()
                        + ": not a library folder, or the only one");
            return exitFailure;
        }
        installed::forgetFolderIndex (folder);
    }
    else if (! makeDefaultLibraryFolder (folders, folder))
    {
        printError ("not a library folder: " + folder.getFullPathName().toStdString() + " (add it first)");
        return exitFailure;
    }
    // Remove and default both store the changed list and write the settings only if needed; a
    // failed write gives exit 1.
    settings.setLibraryFolders (folders);
    return file->writeIfNeeded() ? exitSuccess : exitFailure;
}
} // namespace varno::tool
