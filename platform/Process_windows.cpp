#include "platform/Process.h"
#include "platform/WideText_windows.h"

#include <string>
#include <vector>
#include <windows.h>

namespace varno::platform
{
namespace
{
/** An argument as the C run-time's parser (CommandLineToArgvW) reads it back: bare when it has no
    space, tab or double quote and is not empty, else in double quotes, with a backslash before
    each double quote and before the backslashes that precede one. */
juce::String quotedArgument (const juce::String& argument)
{
    if (argument.isNotEmpty() && ! argument.containsAnyOf (" \t\n\v\""))
        return argument;

    juce::String quoted ("\"");
    int backslashes = 0;
    for (auto c : argument)
    {
        if (c == '\\')
        {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted << juce::String::repeatedString ("\\", backslashes * 2 + 1) << '"';
        else
            quoted << juce::String::repeatedString ("\\", backslashes) << c;
        backslashes = 0;
    }
    quoted << juce::String::repeatedString ("\\", backslashes * 2) << '"';
    return quoted;
}
} // namespace

juce::String commandLineFor (const juce::File& executable, const juce::StringArray& arguments)
{
    juce::StringArray words;
    for (const auto& argument : arguments)
        words.add (quotedArgument (argument));
    // A file name with a space is quoted, or the program would read its first word as its name and
    // the rest as arguments (a file name cannot hold a double quote).
    const auto name = executable.getFileName();
    return (name.containsAnyOf (" \t") ? name.quoted() : name) + " " + words.joinIntoString (" ");
}

bool startProcess (const juce::File& executable, const juce::StringArray& arguments, bool wait,
                   juce::String& errorMessage, int* exitCode)
{
    // The line goes into a zero-filled buffer of MAX_PATH characters, or a larger one for a longer
    // line, which is passed whole: CreateProcessW may write into it.
    const auto line = commandLineFor (executable, arguments);
    std::vector<WCHAR> buffer ((size_t) juce::jmax (MAX_PATH, line.length() + 1), 0);
    line.copyToUTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (buffer.data()),
                      buffer.size() * sizeof (WCHAR));

    STARTUPINFOW startup;
    ZeroMemory (&startup, sizeof (startup));
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION process;
    ZeroMemory (&process, sizeof (process));

    if (! CreateProcessW (wide (executable.getFullPathName()).c_str(), buffer.data(), nullptr, nullptr, FALSE,
                          CREATE_NEW_CONSOLE, nullptr, nullptr, &startup, &process))
    {
        errorMessage = systemMessage (GetLastError());
        return false;
    }

    if (wait)
    {
        WaitForSingleObject (process.hThread, INFINITE);
        WaitForSingleObject (process.hProcess, INFINITE);
        DWORD code = 0;
        if (exitCode != nullptr)
            *exitCode = GetExitCodeProcess (process.hProcess, &code) ? (int) code : -1;
    }

    CloseHandle (process.hThread);
    CloseHandle (process.hProcess);
    return true;
}

juce::int64 currentProcessId()
{
    return GetCurrentProcessId();
}

bool processRuns (juce::int64 processId)
{
    if (processId <= 0 || processId > 0xffffffffLL)
        return false;
    const HANDLE process = OpenProcess (SYNCHRONIZE, FALSE, (DWORD) processId);
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED; // there, but another user's
    // A process that has ended stays known while a handle to it is open.
    const bool running = WaitForSingleObject (process, 0) == WAIT_TIMEOUT;
    CloseHandle (process);
    return running;
}
} // namespace varno::platform
