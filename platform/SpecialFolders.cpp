#include "platform/SpecialFolders.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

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

/** A folder of the user's that others may read gets `mode`. One that others may write to is left
    as it is: what they may have put in it stays there, so the callers that check folders before
    they use them refuse it instead. Someone else's folder is left alone too. */
bool tighten (const juce::File& folder, mode_t mode)
{
    struct stat info
    {};
    const auto path = folder.getFullPathName().toRawUTF8();
    if (::stat (path, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 07777) == mode
        || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return true;
    return ::chmod (path, mode) == 0;
}

/** mkdir with missing parents (mode 0777 less the umask); `mode` for the folder itself, which an
    existing folder of the user's is given too unless it is 0777. A folder that exists after a
    failed call, made by someone else in between, counts as made. */
bool makeFolder (const juce::File& folder, mode_t mode)
{
    if (folder.isDirectory())
        return mode == 0777 || tighten (folder, mode);
    const auto parent = folder.getParentDirectory();
    if (parent != folder && ! makeFolder (parent, 0777))
        return false;
    if (::mkdir (folder.getFullPathName().toRawUTF8(), mode) == 0)
        return mode == 0777 || ::chmod (folder.getFullPathName().toRawUTF8(), mode) == 0; // the umask
    const int error = errno;
    if (error == EEXIST && folder.isDirectory())
        return mode == 0777 || tighten (folder, mode);
    errno = error;
    return false;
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

juce::File cacheFolder()
{
    return xdgFolder ("XDG_CACHE_HOME", ".cache");
}

juce::File temporaryFolder()
{
    return cacheFolder().getChildFile ("Varno Tavik");
}

bool createFolder (const juce::File& folder)
{
    return makeFolder (folder, 0777);
}

bool createPrivateFolder (const juce::File& folder)
{
    return makeFolder (folder, 0700);
}

juce::File applicationFolder()
{
    return applicationDataFolder().getChildFile ("Varno Tavik");
}
} // namespace varno::platform
