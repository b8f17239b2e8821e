#include "platform/SpecialFolders.h"
#include "platform/WideText_windows.h"

#include <shlobj.h>
#include <string>
#include <windows.h>

namespace varno::platform
{
namespace
{
/** The known folder's path; an empty File when the system has none. */
juce::File knownFolder (REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    juce::File folder;
    if (SUCCEEDED (SHGetKnownFolderPath (id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr)
        folder = juce::File (juce::String (path));
    CoTaskMemFree (path);
    return folder;
}

bool isFolder (const juce::File& folder)
{
    const auto attributes = GetFileAttributesW (wide (folder.getFullPathName()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

/** CreateDirectoryW for the folder and its missing parents. A folder that exists afterwards, made
    by someone else in between, counts as made. */
bool makeFolder (const juce::File& folder)
{
    if (isFolder (folder))
        return true;
    const auto parent = folder.getParentDirectory();
    if (parent != folder && ! makeFolder (parent))
        return false;
    if (CreateDirectoryW (wide (folder.getFullPathName()).c_str(), nullptr))
        return true;
    const auto error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && isFolder (folder))
        return true;
    SetLastError (error);
    return false;
}
} // namespace

juce::File applicationDataFolder()
{
    return knownFolder (FOLDERID_RoamingAppData);
}

juce::File programFilesFolder()
{
    return knownFolder (FOLDERID_ProgramFiles);
}

juce::File cacheFolder()
{
    return knownFolder (FOLDERID_LocalAppData);
}

juce::File temporaryFolder()
{
    // The user's own temporary folder (%TEMP%, below the profile), as the toolkit reports it.
    return juce::File::getSpecialLocation (juce::File::tempDirectory);
}

bool createFolder (const juce::File& folder)
{
    return makeFolder (folder);
}

bool createPrivateFolder (const juce::File& folder)
{
    // The folders the application makes private lie in the user's profile, whose access list
    // each new folder inherits: only the user, the system and administrators may enter it.
    return makeFolder (folder);
}

juce::File applicationFolder()
{
    return applicationDataFolder().getChildFile ("Varno Tavik");
}
} // namespace varno::platform
