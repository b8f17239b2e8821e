/*
 * Puts a shell script named xdg-open in a scratch folder, adds that folder to the front of PATH
 * and has the script append each argument to a log file beside the folder. The destructor restores
 * PATH and deletes the log. waitForArguments polls the log.
 */
#include "testing/StandInOpener.h"

#include <cstdlib>

namespace varno::testing
{
StandInOpener::StandInOpener() : log (bin.get().getSiblingFile (bin.get().getFileName() + "-opened.txt"))
{
    auto script = bin / "xdg-open";
    script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.getFullPathName()
                                + "'; done\n",
                            false, false, "\n");
    script.setExecutePermission (true);
    savedPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    // setenv changes the whole process's environment, so every child started later finds this
    // script first.
    setenv ("PATH", (bin.get().getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
}

StandInOpener::~StandInOpener()
{
    setenv ("PATH", savedPath.toRawUTF8(), 1);
    log.deleteFile();
}

juce::StringArray StandInOpener::waitForArguments (int count, int timeoutMs) const
{
    juce::StringArray lines;
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        lines = juce::StringArray::fromLines (log.loadFileAsString().trimEnd());
        // trimEnd removes the final newline's empty line; an argument that was itself empty is
        // dropped too and not counted.
        lines.removeEmptyStrings (false);
        // The log is read at least once. After the deadline, whatever lines exist are returned,
        // possibly fewer than count.
        if (lines.size() >= count || juce::Time::getMillisecondCounter() > end)
            return lines;
        juce::Thread::sleep (10);
    }
}
} // namespace varno::testing
