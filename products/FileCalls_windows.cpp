#include "products/FileCalls.h"
#include "platform/WideText_windows.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace varno::products
{
using platform::wide;

namespace
{
juce::String lastError()
{
    return platform::systemMessage (GetLastError()).trim();
}
} // namespace

void removeFileOrLink (const juce::File& file)
{
    const auto name = wide (file.getFullPathName());
    const auto attributes = GetFileAttributesW (name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    // A link to a folder is a folder entry of its own: removing it leaves the folder it names.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            RemoveDirectoryW (name.c_str());
        return;
    }
    // As unlink(2), a read-only file goes too.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW (name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    DeleteFileW (name.c_str());
}

juce::String makeSymbolicLink (const juce::File& target, const juce::File& link)
{
    const DWORD flags =
        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (target.isDirectory() ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (! CreateSymbolicLinkW (wide (link.getFullPathName()).c_str(), wide (target.getFullPathName()).c_str(), flags))
        return lastError();
    return {};
}

void setFileMode (const juce::File&, int) {}

juce::String renameReplacing (const juce::File& from, const juce::File& to)
{
    if (! MoveFileExW (wide (from.getFullPathName()).c_str(), wide (to.getFullPathName()).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return lastError();
    return {};
}

bool renameWithoutReplacing (const juce::File& from, const juce::File& to)
{
    // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
    return MoveFileExW (wide (from.getFullPathName()).c_str(), wide (to.getFullPathName()).c_str(),
                        MOVEFILE_WRITE_THROUGH)
           != 0;
}

void syncFolder (const juce::File&)
{
    // NTFS journals a folder's entries itself, and the moves above are written through.
}

bool copyForPatching (const juce::File& from, const juce::File& to)
{
    // The system's copy shares the data where the volume can (block cloning on ReFS).
    return CopyFileW (wide (from.getFullPathName()).c_str(), wide (to.getFullPathName()).c_str(), FALSE) != 0;
}

int openForReading (const juce::File& file)
{
    return _wopen (wide (file.getFullPathName()).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int createNewFile (const juce::File& file, int)
{
    return _wopen (wide (file.getFullPathName()).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
}

bool flushToDisk (int descriptor)
{
    return _commit (descriptor) == 0;
}
} // namespace varno::products
