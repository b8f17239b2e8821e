#include "transfer/HttpDownloader.h"
#include "transfer/LocalFiles.h"

#include "platform/WideText_windows.h"

#include <algorithm>
#include <stdexcept>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

// Who may read and write a download is decided by the access list the file inherits from its
// folder: the user's profile is the user's alone.
namespace varno::transfer
{
using platform::systemMessage;
using platform::wide;

namespace
{
// Opens or creates `path` for writing without following a link: a link in its place is opened
// itself, and refused by the caller as no plain file. INVALID_HANDLE_VALUE when it cannot be opened.
HANDLE openForWriting (const juce::String& path, DWORD access)
{
    return CreateFileW (wide (path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool isPlainFile (HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType (handle) == FILE_TYPE_DISK && GetFileInformationByHandle (handle, &info)
           && (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}
} // namespace

bool isSymbolicLink (const juce::File& file)
{
    const auto attributes = GetFileAttributesW (wide (file.getFullPathName()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

std::optional<std::string> makePrivateFile (const juce::File& saveFolder, const juce::File& file)
{
    juce::Array<juce::File> folders;
    for (auto folder = file.getParentDirectory(); folder.isAChildOf (saveFolder); folder = folder.getParentDirectory())
        folders.insert (0, folder);
    if (! saveFolder.isDirectory())
        saveFolder.createDirectory();
    for (const auto& folder : folders)
        if (! CreateDirectoryW (wide (folder.getFullPathName()).c_str(), nullptr)
            && GetLastError() != ERROR_ALREADY_EXISTS)
            return systemMessage (GetLastError()).trim().toStdString();

    const auto handle = openForWriting (file.getFullPathName(), GENERIC_WRITE);
    if (handle == INVALID_HANDLE_VALUE)
        return systemMessage (GetLastError()).trim().toStdString();
    std::optional<std::string> failure;
    if (! isPlainFile (handle))
        failure = "not a plain file";
    CloseHandle (handle);
    return failure;
}

void makeWritableByOwnerAndTouch (const juce::File& extracted)
{
    const auto path = wide (extracted.getFullPathName());
    const auto attributes = GetFileAttributesW (path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return;
    // The read-only attribute is the one write right an entry brings with it here.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        SetFileAttributesW (path.c_str(), attributes & ~static_cast<DWORD> (FILE_ATTRIBUTE_READONLY));
    extracted.setLastModificationTime (juce::Time::getCurrentTime());
}

DestinationFile::DestinationFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    const auto handle = openForWriting (path, GENERIC_READ | GENERIC_WRITE);
    if (handle != INVALID_HANDLE_VALUE)
    {
        if (isPlainFile (handle))
            descriptor = _open_osfhandle (reinterpret_cast<intptr_t> (handle), _O_APPEND | _O_BINARY);
        if (descriptor < 0)
            CloseHandle (handle);
    }
    if (descriptor < 0)
        throw std::runtime_error ("CURL: Cannot create file: " + path.toStdString()
                                  + (isSymbolicLink (file) ? " (a symbolic link is in its place)" : ""));
}

DestinationFile::~DestinationFile()
{
    _close (descriptor);
}

juce::int64 DestinationFile::size() const
{
    const auto length = _filelengthi64 (descriptor);
    return length < 0 ? 0 : length;
}

bool DestinationFile::append (const char* data, size_t size)
{
    while (size > 0)
    {
        // The run-time moves to the end before each write of a file opened for appending.
        const auto chunk = static_cast<unsigned int> (std::min<size_t> (size, 1u << 30));
        const auto written = _write (descriptor, data, chunk);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t> (written);
    }
    return true;
}

bool DestinationFile::restart()
{
    return _chsize_s (descriptor, 0) == 0;
}
} // namespace varno::transfer
