#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace varno::testing
{
/** The private home folder this test process runs in (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
    XDG_CACHE_HOME and TMPDIR all point inside it). Created by the test main before any test runs. */
juce::File testHome();

/** A fresh, empty folder inside the test home, removed when the object goes. */
class ScratchFolder
{
public:
    explicit ScratchFolder (const juce::String& name = "scratch");
    ~ScratchFolder();
    const juce::File& get() const { return folder; }
    juce::File operator/ (const juce::String& child) const { return folder.getChildFile (child); }

private:
    juce::File folder;
};

/** Writes bytes to a file, creating its parent folders. */
void writeBytes (const juce::File& file, const std::string& bytes);

/** Reads a whole file as bytes (empty when it cannot be read). */
std::string readBytes (const juce::File& file);

/** The permission bits of a file or folder (07777 of its mode), not following a symbolic link;
    -1 when there is nothing, and always on Windows (see filesHavePermissionBits). */
int permissionsOf (const juce::File& file);

#if JUCE_WINDOWS
/** Whether files carry permission bits: not on Windows, where a file takes the access list of its
    folder (the user's profile is the user's alone). Tests check the bits only where there are any. */
constexpr bool filesHavePermissionBits = false;
/** The system's name in the programs' user agent, as a regular expression (GoogleTest's simple
    form on Windows: no character classes). */
constexpr const char* systemNamePattern = "Windows \\d+";
/** A version of three numbers, as a regular expression. */
constexpr const char* versionPattern = "\\d+\\.\\d+\\.\\d+";
#else
constexpr bool filesHavePermissionBits = true;
constexpr const char* systemNamePattern = "Linux";
constexpr const char* versionPattern = "[0-9]+\\.[0-9]+\\.[0-9]+";
#endif

/** Runs the JUCE message loop until `done` returns true or the timeout passes; returns `done()`. */
bool runMessageLoopUntil (std::function<bool()> done, int timeoutMs = 10000);
} // namespace varno::testing
