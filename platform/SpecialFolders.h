#pragma once

#include <juce_core/juce_core.h>

namespace varno::platform
{
/** The well-known folders the application uses. The Linux forms honour HOME and the XDG
    variables, so that a test can run in a temporary home. The Windows forms are the known folders
    of SHGetKnownFolderPath (application data: FOLDERID_RoamingAppData; Program Files:
    FOLDERID_ProgramFiles; cache: FOLDERID_LocalAppData) and the system's temporary folder, each an
    empty File when the system has none. Safe to call from any thread. */

/** Per-user application data: $XDG_CONFIG_HOME, else ~/.config. */
juce::File applicationDataFolder();

/** Where programs and sound banks are installed per user: $XDG_DATA_HOME, else ~/.local/share. */
juce::File programFilesFolder();

/** Per-user cached data: $XDG_CACHE_HOME, else ~/.cache. */
juce::File cacheFolder();

/** The application's own temporary folder: cache + "Varno Tavik". Not the system's /tmp, which
    every user shares (another user could create or replace what is in it), which is often small
    and which is emptied at reboot (paused downloads would be lost). Only names it: see
    `createPrivateFolder`. On Windows the system's temporary folder, which is the user's own
    (%TEMP%, below the user's profile). */
juce::File temporaryFolder();

/** Creates `folder` and its missing parents (mode 0777 less the umask). Unlike the toolkit's
    `createDirectory`, a folder that another thread or process creates at the same moment counts
    as success. Returns false, with errno set, when the folder does not exist afterwards. */
bool createFolder (const juce::File& folder);

/** As `createFolder`, but the folder itself gets mode 0700: when it is made here, and when it
    exists already, belongs to the user and only group and others' reading rights are more (a
    folder made by an earlier version with the umask's 0755 is tightened). A folder others may
    write to is left as it is, for the callers that check folders to refuse. Returns false, with errno set, when the
    folder cannot be made or tightened. On Windows (where a failure sets the last error, not errno) the
    folder inherits the access list of its parent, the user's profile being private already. */
bool createPrivateFolder (const juce::File& folder);

/** The folder of the application's settings file and log: application data + "Varno Tavik". */
juce::File applicationFolder();
} // namespace varno::platform
