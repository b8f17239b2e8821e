#include "products/WritableFolder.h"
#include "platform/WideText_windows.h"

#include <stdexcept>
#include <string>
#include <windows.h>

namespace varno::products
{
using platform::wide;

namespace
{
/** Creates a folder and its missing parents. A folder that exists once its creation was tried
    is a success, also when another thread or process made it in the meantime. */
juce::String createFolders (const juce::File& folder)
{
    if (folder.isDirectory())
        return {};
    const auto parent = folder.getParentDirectory();
    if (parent == folder)
        return "Cannot create parent directory";
    if (const auto problem = createFolders (parent); problem.isNotEmpty())
        return problem;
    if (CreateDirectoryW (wide (folder.getFullPathName()).c_str(), nullptr))
        return {};
    const auto error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && folder.isDirectory())
        return {};
    return platform::systemMessage (error).trim();
}

/** Clears the read-only attribute of `path` and of everything inside it; links and junctions
    (reparse points) are neither changed nor followed. */
void clearReadOnly (const std::wstring& path, DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW (path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return;
    WIN32_FIND_DATAW entry{};
    const HANDLE search = FindFirstFileExW ((path + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                            nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do
    {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            clearReadOnly (path + L"\\" + name, entry.dwFileAttributes);
    } while (FindNextFileW (search, &entry));
    FindClose (search);
}

bool ownerMayWrite (const juce::File& folder)
{
    const auto attributes = GetFileAttributesW (wide (folder.getFullPathName()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0
           && folder.hasWriteAccess();
}
} // namespace

void ensureWritableDirectory (const juce::File& sharedFolder)
{
    // Jobs that start together pass one folder object: every toolkit call on a file converts its
    // path in place on Windows, so this thread works on a copy of its own.
    const juce::File folder (sharedFolder);
    if (! folder.isDirectory())
    {
        const auto problem = createFolders (folder);
        if (problem.isNotEmpty() || ! folder.isDirectory())
            throw std::runtime_error (
                juce::String ("Cannot create directory " + folder.getFullPathName() + " (" + problem + ")")
                    .toStdString());
    }
    if (! ownerMayWrite (folder))
    {
        const auto path = wide (folder.getFullPathName());
        clearReadOnly (path, GetFileAttributesW (path.c_str()));
        if (! ownerMayWrite (folder))
            throw std::runtime_error (
                ("Cannot set write access to directory " + folder.getFullPathName()).toStdString());
    }
}
} // namespace varno::products
