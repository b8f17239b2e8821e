/*
 * Runs the RAR archiver from a Windows build. On Windows itself, where kernel32 lacks Wine's path
 * exports, it starts rar.exe as a child process. Under Wine it writes a shell script into a fresh
 * folder of testHome. It starts the host shell on that script, passing each absolute Windows path
 * in its Unix form. It then polls for the status file the script leaves, reads the status and
 * rar's output, and deletes the folder.
 */
#include "testing/RarArchiver.h"

#include "testing/TestSupport.h"

#include <windows.h>

namespace varno::testing
{
namespace
{
// Wine's own path conversions, which kernel32 exports under Wine only; what they return is freed
// with HeapFree on the process heap.
using ToUnix = char*(CDECL*) (LPCWSTR);
using ToWindows = WCHAR*(CDECL*) (LPCSTR);

template <typename Call>
Call wineCall (const char* name)
{
    // GetProcAddress gives null for a name kernel32 does not export; the cast through void* turns
    // that address into the call type.
    return reinterpret_cast<Call> (reinterpret_cast<void*> (GetProcAddress (GetModuleHandleW (L"kernel32.dll"), name)));
}

juce::String unixPathOf (const juce::String& windowsPath)
{
    // Only reached under Wine, after runRar has found this export, so the looked-up call is not
    // null.
    auto* converted = wineCall<ToUnix> ("wine_get_unix_file_name") (windowsPath.toWideCharPointer());
    // When Wine cannot convert the path, the Windows text is passed on unchanged.
    if (converted == nullptr)
        return windowsPath;
    auto result = juce::String::fromUTF8 (converted);
    HeapFree (GetProcessHeap(), 0, converted);
    return result;
}

juce::String windowsPathOf (const char* unixPath)
{
    auto* converted = wineCall<ToWindows> ("wine_get_dos_file_name") (unixPath);
    if (converted == nullptr)
        return {};
    juce::String result (converted);
    HeapFree (GetProcessHeap(), 0, converted);
    return result;
}

bool isAbsoluteWindowsPath (const juce::String& text)
{
    // Accepts "C:\x" or "C:/x"; relative paths and anything else are left as they are.
    return text.length() >= 3 && juce::CharacterFunctions::isLetter (text[0]) && text[1] == ':'
           && (text[2] == '\\' || text[2] == '/');
}

/** The archiver's argument as the Linux archiver must see it: a path, or the path inside the
    archive that -ap gives. A trailing separator stays: it means "the folder's contents". */
juce::String unixArgument (const juce::String& argument)
{
    // An -ap switch keeps its prefix and converts the path that follows it, for example
    // "-apC:\dir".
    if (argument.startsWith ("-ap"))
        return "-ap" + unixArgument (argument.substring (3));
    if (! isAbsoluteWindowsPath (argument))
        return argument;
    auto path = unixPathOf (argument);
    // A trailing separator on the Windows path is added back to the Unix path if the conversion
    // dropped it.
    if ((argument.endsWithChar ('/') || argument.endsWithChar ('\\')) && ! path.endsWithChar ('/'))
        path << '/';
    return path;
}

::testing::AssertionResult runWindowsArchiver (const juce::StringArray& arguments)
{
    auto command = arguments;
    command.insert (0, "rar.exe");
    juce::ChildProcess process;
    if (! process.start (command))
        return ::testing::AssertionFailure() << "cannot start rar.exe";
    const auto output = process.readAllProcessOutput();
    if (const auto code = process.getExitCode(); code != 0)
        return ::testing::AssertionFailure() << command.joinIntoString (" ") << " ended with " << code << "\n"
                                             << output;
    return ::testing::AssertionSuccess();
}
} // namespace

::testing::AssertionResult runRar (const juce::StringArray& arguments)
{
    // The missing Wine export is what marks Windows itself.
    if (wineCall<ToUnix> ("wine_get_unix_file_name") == nullptr)
        return runWindowsArchiver (arguments); // Windows itself

    // Wine starts a Unix program but gives no handle that tells when it ended: a shell runs the
    // archiver and leaves its exit status in a file, renamed into place once complete.
    const auto folder = testHome().getNonexistentChildFile ("rar-run", "");
    folder.createDirectory();
    const auto script = folder.getChildFile ("run.sh");
    const auto status = folder.getChildFile ("status");
    // Each path in the script is the Unix form of a file in the folder, in double quotes.
    const auto quoted = [] (const juce::File& file) { return "\"" + unixPathOf (file.getFullPathName()) + "\""; };
    const auto partial = status.getSiblingFile ("status.part");
    // The script sets its own PATH so the Linux rar is found, and sends stdout and stderr to
    // output. It writes the status to status.part and then renames it, so the polling below never
    // reads a half-written status.
    script.replaceWithText ("PATH=/usr/local/bin:/usr/bin:/bin\n"
                            "rar \"$@\" >"
                                + quoted (folder.getChildFile ("output"))
                                + " 2>&1\n"
                                  "echo $? >"
                                + quoted (partial)
                                + "\n"
                                  "mv "
                                + quoted (partial) + " " + quoted (status) + "\n",
                            false, false, "\n");
    // The host shell's Unix path becomes the Windows path Wine maps it to, so CreateProcessW can
    // start it with the script as its first argument.
    juce::String commandLine =
        "\"" + windowsPathOf (TAVIK_HOST_SHELL) + "\" \"" + unixPathOf (script.getFullPathName()) + "\"";
    for (const auto& argument : arguments)
        commandLine << " \"" << unixArgument (argument) << "\"";

    STARTUPINFOW startup{};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION started{};
    std::wstring line (commandLine.toWideCharPointer());
    // With no application name, the first quoted token of the command line names the program.
    if (! CreateProcessW (nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                          &started))
        return ::testing::AssertionFailure() << "cannot start " << commandLine << ": error " << GetLastError();
    // Both handles are closed at once because, under Wine, they do not tell when the Unix program
    // ends.
    CloseHandle (started.hThread);
    CloseHandle (started.hProcess);

    // The wait gives up after 300000 ms, which is five minutes.
    const auto giveUp = juce::Time::getMillisecondCounter() + 300000;
    while (! status.existsAsFile() && juce::Time::getMillisecondCounter() < giveUp)
        juce::Thread::sleep (10);
    // After a timeout the status file is absent, the code is empty, and the failure says "no
    // status".
    const auto code = status.loadFileAsString().trim();
    const auto output = folder.getChildFile ("output").loadFileAsString();
    // The folder is removed whatever the outcome, after its status and output have been read.
    folder.deleteRecursively();
    if (code != "0")
        return ::testing::AssertionFailure()
               << commandLine << " ended with " << (code.isEmpty() ? "no status" : code) << "\n"
               << output;
    return ::testing::AssertionSuccess();
}
} // namespace varno::testing
