#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace varno
{
/** What a command line asks the running application to do. */
struct CommandLineAction
{
    /** The line is logged as "Tavik opened with specific command line: {}". */
    bool log = false;

    /** Where the web view goes; absent when the line only starts the program. */
    std::optional<juce::String> address;
};

/** Interprets a command line (message thread or any):
    - "varnotavik://..." (case-sensitive prefix): every occurrence of the prefix becomes
      `pageBaseUrl` + "/", and the result is opened unless its sub-path is exactly "open";
    - a line starting with "http": the text up to the first space is opened;
    - anything else does nothing. */
CommandLineAction interpretCommandLine (const juce::String& commandLine, const juce::String& pageBaseUrl);

/** True when the line contains the debug switch anywhere (case-sensitive). */
bool isDebugCommandLine (const juce::String& commandLine);
} // namespace varno
