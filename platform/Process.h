#pragma once

#include <juce_core/juce_core.h>

namespace varno::platform
{
/** Starts the program `executable` (a full path, not searched for) with argv[0] set to its file
    name followed by `arguments`, each passed as it is: nothing goes through a shell, so no character
    of a name, path or argument can change what runs.

    The program runs in a new session (no controlling terminal, its own process group), with the
    caller's environment and working folder, standard input from /dev/null, standard output and
    error shared with the caller, no other inherited descriptor, and default signal dispositions.

    When `wait` is true the call blocks until the program has ended and stores its exit status in
    `exitCode` when given (128 + signal number when it was killed by a signal). Otherwise it returns
    at once and the program is reaped in the background when it ends, so it never lingers as a
    zombie.

    Returns false when the program could not be started, with `errorMessage` set to the system's
    text for the failure (strerror: "No such file or directory", "Permission denied", "Exec format
    error"...). Any thread may call it. */
bool startProcess (const juce::File& executable, const juce::StringArray& arguments, bool wait,
                   juce::String& errorMessage, int* exitCode = nullptr);
} // namespace varno::platform
