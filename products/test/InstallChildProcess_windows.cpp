/*
 * Runs one install session as a separate Windows process so a test can see it reach a stage and
 * then end it. Windows has no SIGSTOP, so the child ends itself with stoppedExitCode when it
 * reaches its stage, and waitUntilStopped treats that exit code as the stop. start sends the
 * child's output and errors to one inherited file and keeps only the process handle, stored as an
 * integer in child. waitUntilStopped and kill close that handle and set child to -1, so each
 * handle is closed once and the destructor does nothing after a finished wait.
 */
#include "products/test/InstallChildProcess.h"

#include "platform/Process.h"
#include "products/test/ChildStop.h"

#include <string>
#include <windows.h>

namespace varno::products::testing
{
namespace
{
// child stores the process handle as an integer, and this turns it back into a HANDLE.
HANDLE handleOf (std::intptr_t child)
{
    return reinterpret_cast<HANDLE> (child);
}
} // namespace

InstallChildProcess::InstallChildProcess (const juce::File& scratchFolder)
    : scratch (scratchFolder), output (scratchFolder.getChildFile ("child-output.txt"))
{}

InstallChildProcess::~InstallChildProcess()
{
    kill();
}

void InstallChildProcess::start (const char* stopAt, const juce::String& product, bool overBitTorrent)
{
    const juce::File program (PRODUCTS_INSTALL_CHILD);
    juce::StringArray arguments{ scratch.getFullPathName(), stopAt, product };
    if (overBitTorrent)
        arguments.add ("torrent");

    // Its output and errors go to the output file, which it inherits.
    SECURITY_ATTRIBUTES inherited{ sizeof (SECURITY_ATTRIBUTES), nullptr, TRUE };
    // CREATE_ALWAYS truncates an existing file, so the log holds only this start; the shared read
    // access lets the test read it while the child writes.
    const HANDLE file =
        CreateFileW (output.getFullPathName().toWideCharPointer(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // On failure the assertion returns early and no process is started.
    ASSERT_NE (file, INVALID_HANDLE_VALUE) << "cannot write " << output.getFullPathName();
    STARTUPINFOW startup{};
    startup.cb = sizeof (startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = file;
    startup.hStdError = file;
    PROCESS_INFORMATION started{};
    // CreateProcessW requires a writable command line buffer, so the text is copied into a wstring
    // and data() is passed.
    std::wstring line (platform::commandLineFor (program, arguments).toWideCharPointer());
    line.push_back (L'\0');
    const bool ok = CreateProcessW (program.getFullPathName().toWideCharPointer(), line.data(), nullptr, nullptr, TRUE,
                                    0, nullptr, nullptr, &startup, &started);
    // The error is read before CloseHandle runs, because that call may change the last error.
    const auto error = GetLastError();
    // The child has its own inherited copy of the handle, so the parent's copy can be closed
    // whether or not the start worked.
    CloseHandle (file);
    ASSERT_TRUE (ok) << "cannot start " << program.getFullPathName() << ": error " << error;
    // Only the process handle is needed, so the primary thread handle is closed right away.
    CloseHandle (started.hThread);
    child = reinterpret_cast<std::intptr_t> (started.hProcess);
}

::testing::AssertionResult InstallChildProcess::waitUntilStopped (std::function<bool()> until)
{
    for (int waited = 0; waited < 60000; waited += 10)
    {
        // A zero timeout turns this into a poll: every 10 ms, for at most 6000 rounds, it checks
        // whether the process has ended.
        if (WaitForSingleObject (handleOf (child), 0) == WAIT_OBJECT_0)
        {
            DWORD code = 0;
            GetExitCodeProcess (handleOf (child), &code);
            CloseHandle (handleOf (child));
            child = -1;
            // The child ends itself with this code at its stop stage; any other exit code means it
            // ended for some other reason.
            if (code == static_cast<DWORD> (stoppedExitCode))
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure() << "the session ended (" << code << ") before it was killed:\n"
                                                 << output.loadFileAsString();
        }
        if (until && until())
            return ::testing::AssertionSuccess();
        Sleep (10);
    }
    return ::testing::AssertionFailure() << "the session never reached its stage:\n" << output.loadFileAsString();
}

void InstallChildProcess::kill()
{
    if (child == -1)
        return;
    // The exit code 1 passed here is what the process reports after it is terminated.
    TerminateProcess (handleOf (child), 1);
    // Waiting until the process has really ended means the files it held are released before the
    // test goes on.
    WaitForSingleObject (handleOf (child), INFINITE);
    CloseHandle (handleOf (child));
    child = -1;
}
} // namespace varno::products::testing
