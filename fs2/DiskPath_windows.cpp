#include "fs2/DiskPath.h"

#include <string>
#include <windows.h>

namespace varno::fs2
{
juce::String canonicalPath (const juce::File& folder)
{
    // The final path of the folder itself, through every link and junction on the way. The path is
    // converted on a copy: the toolkit writes the UTF-16 form into the string object it converts.
    const auto handle = CreateFileW (std::wstring (juce::String (folder.getFullPathName()).toWideCharPointer()).c_str(),
                                     0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr); // a folder opens only with this flag
    if (handle == INVALID_HANDLE_VALUE)
        return folder.getFullPathName();

    WCHAR resolved[32768];
    const auto length =
        GetFinalPathNameByHandleW (handle, resolved, (DWORD) std::size (resolved), FILE_NAME_NORMALIZED);
    CloseHandle (handle);
    if (length == 0 || length >= std::size (resolved))
        return folder.getFullPathName();
    return juce::String (resolved, (size_t) length);
}
} // namespace varno::fs2
