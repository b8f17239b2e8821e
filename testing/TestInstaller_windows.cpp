// A stand-in installer and uninstaller for the Windows tests of processes and installers (see
// testing/TestInstaller.h). What it does is set by its environment, which it inherits from the test:
//
//   TAVIK_TEST_GATE    a file to wait for (up to 20 s) before anything else
//   TAVIK_TEST_RECORD  a file to which one line is appended: its arguments as the C run-time read
//                      them, argv[0] first, each followed by "|" (UTF-8)
//   TAVIK_TEST_RUN     command lines to run one after the other, waiting for each (lines
//                      separated by "\n"): an installer that registers itself with reg.exe
//   TAVIK_TEST_EXIT    its exit code (0 when unset)

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <windows.h>

namespace
{
std::wstring variable (const wchar_t* name)
{
    const auto* value = _wgetenv (name);
    return value != nullptr ? value : L"";
}

std::string utf8 (const std::wstring& text)
{
    const auto size = WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0, nullptr, nullptr);
    std::string result ((size_t) size, '\0');
    WideCharToMultiByte (CP_UTF8, 0, text.data(), (int) text.size(), result.data(), size, nullptr, nullptr);
    return result;
}

bool run (std::wstring commandLine)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof (startup);
    PROCESS_INFORMATION process{};
    if (! CreateProcessW (nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process))
        return false;
    WaitForSingleObject (process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess (process.hProcess, &code);
    CloseHandle (process.hThread);
    CloseHandle (process.hProcess);
    return code == 0;
}
} // namespace

int wmain (int argc, wchar_t** argv)
{
    if (const auto gate = variable (L"TAVIK_TEST_GATE"); ! gate.empty())
        for (int i = 0; i < 200 && GetFileAttributesW (gate.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
            Sleep (100);

    if (const auto record = variable (L"TAVIK_TEST_RECORD"); ! record.empty())
    {
        std::wstring line;
        for (int i = 0; i < argc; ++i)
            line += std::wstring (argv[i]) + L"|";
        if (auto* file = _wfopen (record.c_str(), L"ab"))
        {
            const auto text = utf8 (line) + "\n";
            std::fwrite (text.data(), 1, text.size(), file);
            std::fclose (file);
        }
    }

    int failures = 0;
    auto commands = variable (L"TAVIK_TEST_RUN");
    for (size_t start = 0; start < commands.size();)
    {
        auto end = commands.find (L'\n', start);
        if (end == std::wstring::npos)
            end = commands.size();
        if (end > start && ! run (commands.substr (start, end - start)))
            ++failures;
        start = end + 1;
    }

    if (failures > 0)
        return 100 + failures;
    return _wtoi (variable (L"TAVIK_TEST_EXIT").c_str());
}
