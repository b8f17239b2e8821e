#pragma once

#include <juce_core/juce_core.h>

namespace varno::installed
{
/** The switch that makes installers and uninstallers run without asking anything. */
extern const char* const silentSwitch; // "/VERYSILENT"

/** Starts `executable` with `arguments` (split at spaces; double quotes group words into one
    argument), its argv[0] being the executable's file name, and when `wait` is true blocks until it
    has ended. Nothing goes through a shell. The exit status is not examined: a program that could
    be started counts as success. A command line of any length is passed whole.

    Returns false with `errorMessage` set when the executable is not a file ("File <full path> do
    not exists") or cannot be started (the system's message, such as "Permission denied"). Any
    thread; blocks it while waiting. */
bool executeProcess (const juce::File& executable, const juce::String& arguments, juce::String& errorMessage,
                     bool wait);

/** Runs an installer with "/VERYSILENT" when `silent` is true, otherwise with no arguments, and
    waits until it has ended. Throws std::runtime_error "INSTALL: Exe Error: " + reason. */
void runInstaller (const juce::File& installer, bool silent);

/** Starts an installer with no arguments and returns at once. Throws std::runtime_error
    "INSTALL: Exe Error: " + reason. */
void launchInstaller (const juce::File& installer);

/** Runs, silently and waiting for each, the uninstaller of the first of the maker's Uninstall
    entries matching `name` in each of the two Uninstall key paths. The entry's "UninstallString"
    is the uninstaller's path, without surrounding quotes. Finding no entry is not an error. Throws
    std::runtime_error "UNINSTALL: Exe Error: " + reason when an uninstaller is missing or cannot be
    started. */
void uninstallApplication (const juce::String& name);
} // namespace varno::installed
