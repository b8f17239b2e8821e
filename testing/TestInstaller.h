#pragma once

// Windows build: the stand-in installer of the process and installer tests
// (testing/TestInstaller_windows.cpp describes what it does).

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <windows.h>

namespace varno::testing
{
/** A copy of the stand-in installer at `destination` (its folder is made), to run under that
    name. The program is found in the build tree beside the test program's folder. */
inline juce::File copyOfTestInstaller (const juce::File& destination)
{
    const auto build =
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
    const auto program = build.getChildFile ("testing").getChildFile ("tavik-test-installer.exe");
    destination.getParentDirectory().createDirectory();
    if (! program.copyFileTo (destination))
        return {};
    return destination;
}

/** Sets one of the stand-in installer's variables for the processes this one starts; an empty
    value removes it. */
inline void setInstallerVariable (const juce::String& name, const juce::String& value)
{
    _wputenv_s (name.toWideCharPointer(), value.toWideCharPointer());
    SetEnvironmentVariableW (name.toWideCharPointer(), value.isEmpty() ? nullptr : value.toWideCharPointer());
}
} // namespace varno::testing
