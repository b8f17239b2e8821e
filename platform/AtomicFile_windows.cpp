/*
 * Windows versions of the atomic file operations, built on Win32 calls. Content goes to a
 * temporary sibling created only if absent, is flushed, then is moved over the target with a
 * replacing, write-through move. A move without the replace flag gives the rename that never
 * overwrites. Paths pass through wide to reach the wide-character APIs.
 */
#include "platform/AtomicFile.h"
#include "platform/WideText_windows.h"

#include <algorithm>
#include <windows.h>

namespace varno::platform
{
namespace
{
bool writeAll (HANDLE file, const char* data, size_t size)
{
    while (size > 0)
    {
        // WriteFile takes a 32-bit count, so bytes go in pieces of at most 2^30; a 3 GiB buffer
        // takes three calls.
        const auto chunk = (DWORD) std::min<size_t> (size, 1u << 30);
        DWORD written = 0;
        // Zero bytes written for a nonzero request would make the loop spin forever, so it counts
        // as a failure.
        if (! WriteFile (file, data, chunk, &written, nullptr) || written == 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}
} // namespace

bool replaceFileAtomically (const juce::File& file, const char* data, size_t size,
                            const std::function<juce::String (int random)>& temporaryName)
{
    juce::Random random; // one per call: the shared generator is not safe between threads
    const auto target = wide (file.getFullPathName());
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto temporary = wide (file.getSiblingFile (temporaryName (random.nextInt())).getFullPathName());
        // A new file only, never one that a link leads to; it takes the folder's access list
        // (the user's profile: the user, the system and administrators).
        const HANDLE handle = CreateFileW (temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
        {
            // An existing name draws another random number; any other creation error ends the call
            // without another attempt.
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return false;
        }
        // The flush puts the content on disk before the file takes the target's name.
        const bool ok = writeAll (handle, data, size) && FlushFileBuffers (handle);
        const bool closed = CloseHandle (handle);
        // MOVEFILE_WRITE_THROUGH makes the move return only once it has reached the disk.
        if (ok && closed
            && MoveFileExW (temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        DeleteFileW (temporary.c_str());
        return false;
    }
    return false;
}

MoveOutcome moveFileWithoutReplacing (const juce::File& from, const juce::File& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing destination instead of
    // overwriting it.
    if (MoveFileExW (wide (from.getFullPathName()).c_str(), wide (to.getFullPathName()).c_str(),
                     MOVEFILE_WRITE_THROUGH))
        return MoveOutcome::moved;
    const auto error = GetLastError();
    // Either error code is read as an existing destination; every other error is a plain failure.
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? MoveOutcome::destinationExists
                                                                       : MoveOutcome::failed;
}
} // namespace varno::platform
