#pragma once

#include <juce_core/juce_core.h>

namespace varno::platform
{
/** The Linux form of the well-known Windows folders the application uses. Each honours HOME and
    the XDG variables, so that a test can run in a temporary home. Safe to call from any thread. */

/** Per-user application data: $XDG_CONFIG_HOME, else ~/.config. */
juce::File applicationDataFolder();

/** Where programs and sound banks are installed per user: $XDG_DATA_HOME, else ~/.local/share. */
juce::File programFilesFolder();

/** The system's temporary folder as the toolkit reports it. */
juce::File temporaryFolder();

/** The folder of the application's settings file and log: application data + "Varno Tavik". */
juce::File applicationFolder();
} // namespace varno::platform
