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
    error"...). Any thread may call it.

    Windows form: CreateProcessW with the full path as the program and `commandLineFor` as the
    command line, in a zero-filled buffer of MAX_PATH characters (a larger one when the line is
    longer, so it is passed whole); a new console (CREATE_NEW_CONSOLE), no inherited handles, the
    caller's environment and working folder. Waiting is WaitForSingleObject on the main thread, then
    on the process; `exitCode` is the process's exit code. `errorMessage` is FormatMessageW's text
    for the error, in the user's default language and with its line break, or empty when the system
    has none. */
bool startProcess (const juce::File& executable, const juce::StringArray& arguments, bool wait,
                   juce::String& errorMessage, int* exitCode = nullptr);

/** Windows build: the command line `startProcess` passes, the executable's file name (in double
    quotes when it holds a space or tab, so that the program reads it whole as its argv[0]), one
    space, then the arguments separated by spaces, each quoted so that the program's C run-time
    reads it back as it was (an argument without space, tab or double quote stays bare). With no
    arguments the line ends with the space. */
juce::String commandLineFor (const juce::File& executable, const juce::StringArray& arguments);

/** This process's id. Any thread. */
juce::int64 currentProcessId();

/** False only when no process of that id exists (ids at or below 0 never do); a process of
    another user counts as running. Any thread. */
bool processRuns (juce::int64 processId);
} // namespace varno::platform
