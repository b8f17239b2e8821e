#include "testing/Archiver.h"

#include "platform/Process.h"

#include <windows.h>

namespace varno::testing
{
namespace
{
// Wine's own conversions between its drive letters and Linux paths; the returned text is on the
// process heap.
using UnixNameCall = char*(CDECL*) (LPCWSTR dosName);
using DosNameCall = WCHAR*(CDECL*) (const char* unixName);

template <typename Call>
Call wineCall (const char* name)
{
    return reinterpret_cast<Call> (reinterpret_cast<void*> (GetProcAddress (GetModuleHandleW (L"kernel32.dll"), name)));
}

juce::String heapText (char* text)
{
    const auto result = text != nullptr ? juce::String::fromUTF8 (text) : juce::String();
    HeapFree (GetProcessHeap(), 0, text);
    return result;
}

juce::File heapFile (WCHAR* text)
{
    const auto result = text != nullptr ? juce::File (juce::String (text)) : juce::File();
    HeapFree (GetProcessHeap(), 0, text);
    return result;
}

/** Runs `program` with `arguments`; with `checked`, waits for it and fails unless it exits with 0. */
::testing::AssertionResult run (const juce::File& program, const juce::StringArray& arguments, bool checked)
{
    // The program's output goes to the test's own.
    STARTUPINFOW startup{};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION started{};
    const auto line = platform::commandLineFor (program, arguments);
    std::wstring buffer (line.toWideCharPointer());
    buffer.push_back (L'\0');
    if (! CreateProcessW (juce::String (program.getFullPathName()).toWideCharPointer(), buffer.data(), nullptr, nullptr,
                          FALSE, 0, nullptr, nullptr, &startup, &started))
        return ::testing::AssertionFailure()
               << "cannot start " << program.getFullPathName() << ": error " << GetLastError();
    DWORD exitCode = 0;
    if (checked)
    {
        WaitForSingleObject (started.hProcess, INFINITE);
        GetExitCodeProcess (started.hProcess, &exitCode);
    }
    CloseHandle (started.hThread);
    CloseHandle (started.hProcess);
    if (exitCode != 0)
        return ::testing::AssertionFailure() << line << " failed with " << (int) exitCode;
    return ::testing::AssertionSuccess();
}
} // namespace

::testing::AssertionResult runRar (const juce::StringArray& arguments)
{
    const auto toUnix = wineCall<UnixNameCall> ("wine_get_unix_file_name");
    const auto toDos = wineCall<DosNameCall> ("wine_get_dos_file_name");
    if (toUnix == nullptr || toDos == nullptr)
    {
        WCHAR found[MAX_PATH]{};
        if (SearchPathW (nullptr, L"rar.exe", nullptr, MAX_PATH, found, nullptr) == 0)
            return ::testing::AssertionFailure() << "cannot find rar.exe on the PATH";
        return run (juce::File (juce::String (found)), arguments, true);
    }

    // Under Wine, a Linux program started from a Windows one runs on its own: its process handle
    // tells neither when it ends nor its exit status. A shell runs it and leaves the status in a
    // file, which is waited for.
    const auto status = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("rar-status", ".txt", false);
    const auto unixName = [&] (const juce::String& dosName)
    { return heapText (toUnix (juce::String (dosName).toWideCharPointer())); };
    juce::StringArray command{ "-c", R"(s=$1; shift; "$@"; echo $? > "$s.part" && mv "$s.part" "$s")", "sh",
                               unixName (status.getFullPathName()), "/usr/bin/rar" };
    for (const auto& argument : arguments)
        command.add (juce::File::isAbsolutePath (argument) ? unixName (argument) : argument);
    if (auto started = run (heapFile (toDos ("/bin/sh")), command, false); ! started)
        return started;
    for (int waited = 0; ! status.existsAsFile(); waited += 20)
    {
        if (waited > 120000)
            return ::testing::AssertionFailure() << "rar did not end within 2 minutes";
        Sleep (20);
    }
    const auto exitStatus = status.loadFileAsString().trim();
    status.deleteFile();
    if (exitStatus != "0")
        return ::testing::AssertionFailure()
               << "rar " << arguments.joinIntoString (" ") << " failed with " << exitStatus;
    return ::testing::AssertionSuccess();
}
} // namespace varno::testing
