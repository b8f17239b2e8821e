/*
 * Windows form of the lock. The constructor opens the lock file, or a hidden file inside an
 * existing folder, with full sharing and locks one byte at a fixed far offset with LockFileEx. The
 * destructor unlocks that same range before closing, and recordHolder rewrites the file from its
 * start with the process id.
 */
#include "platform/FileLock.h"
#include "platform/WideText_windows.h"

#include <string>
#include <windows.h>

namespace varno::platform
{
namespace
{
/** The locked byte: far beyond any lock file's text, which other processes read while it is held
    (Windows locks keep other handles from reading what they cover). */
OVERLAPPED lockedRange()
{
    OVERLAPPED range{};
    // The destructor must pass this same range to UnlockFileEx, which is why both the constructor
    // and the destructor build it here.
    range.OffsetHigh = 0x40000000;
    return range;
}
} // namespace

FileLock::FileLock (const juce::File& path, On on, bool exclusive, bool wait)
{
    std::wstring name;
    if (on == On::folder)
    {
        if (GetFileAttributesW (wide (path.getFullPathName()).c_str()) == INVALID_FILE_ATTRIBUTES)
            return; // the folder must exist
        name = wide (path.getChildFile (".folder-lock").getFullPathName());
    }
    else
    {
        name = wide (path.getFullPathName());
    }
    // All three share modes let other processes open, read and delete the file while it is held;
    // only the byte-range lock excludes them.
    const HANDLE file =
        CreateFileW (name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_ALWAYS, on == On::folder ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    auto range = lockedRange();
    const DWORD flags =
        (exclusive || on == On::folder ? LOCKFILE_EXCLUSIVE_LOCK : 0) | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    if (! LockFileEx (file, flags, 0, 1, 0, &range))
    {
        heldElsewhere = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle (file);
        return;
    }
    // The handle is stored only after the lock succeeds, so isHeld and the destructor see -1 on
    // every failure path.
    handle = (std::intptr_t) file;
}

void FileLock::recordHolder()
{
    if (handle == -1)
        return;
    const auto file = (HANDLE) handle;
    const auto text = std::to_string (GetCurrentProcessId()) + "\n";
    LARGE_INTEGER start{};
    DWORD written = 0;
    if (SetFilePointerEx (file, start, nullptr, FILE_BEGIN) && SetEndOfFile (file))
        WriteFile (file, text.data(), (DWORD) text.size(), &written, nullptr);
}

FileLock::~FileLock()
{
    if (handle == -1)
        return;
    const auto file = (HANDLE) handle;
    auto range = lockedRange();
    UnlockFileEx (file, 0, 1, 0, &range);
    CloseHandle (file);
}
} // namespace varno::platform
