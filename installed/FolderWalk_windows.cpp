#include "installed/FolderWalk.h"

#include <windows.h>

namespace varno::installed::walk
{
const char separator = '\\';

namespace
{
std::wstring toWide (const std::string& text)
{
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), nullptr, 0);
    std::wstring wide ((size_t) length, L'\0');
    MultiByteToWideChar (CP_UTF8, 0, text.data(), (int) text.size(), wide.data(), length);
    return wide;
}

std::string toUtf8 (const wchar_t* text)
{
    const int length = WideCharToMultiByte (CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string utf8 ((size_t) length - 1, '\0');
    WideCharToMultiByte (CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

/** The path as Win32 calls take it. A path too long for the classic limit gets the "\\?\" prefix
    ("\\?\UNC\" for a share), which lifts the limit and takes the path as it is: only backslashes
    separate its parts there. `extra` is what the caller appends (the "\*" of a listing). */
std::wstring win32Path (const std::string& path, size_t extra = 0)
{
    auto wide = toWide (path);
    if (wide.size() + extra < MAX_PATH - 12 || wide.rfind (L"\\\\?\\", 0) == 0)
        return wide;
    for (auto& c : wide)
        if (c == L'/')
            c = L'\\';
    if (wide.rfind (L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + wide.substr (2);
    if (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\')
        return L"\\\\?\\" + wide;
    return wide;
}

/** Opens what `path` leads to, links followed, for reading its attributes only. */
HANDLE openForAttributes (const std::string& path)
{
    return CreateFileW (win32Path (path).c_str(), FILE_READ_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}
/** The information of what `path` leads to, links followed. */
bool readInformation (const std::string& path, BY_HANDLE_FILE_INFORMATION& info)
{
    const HANDLE target = openForAttributes (path);
    if (target == INVALID_HANDLE_VALUE)
        return false;
    const bool read = GetFileInformationByHandle (target, &info);
    CloseHandle (target);
    return read;
}
} // namespace

OpenFolder::OpenFolder (const std::string& folderPath)
{
    // The folder's handle is held until it has been listed: its identity is that of the folder
    // listed, even if the path is changed meanwhile.
    const HANDLE folder = openForAttributes (folderPath);
    if (folder == INVALID_HANDLE_VALUE)
        return;
    BY_HANDLE_FILE_INFORMATION info;
    if (! GetFileInformationByHandle (folder, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    {
        CloseHandle (folder);
        return;
    }
    handle = folder;
    folderId = { info.dwVolumeSerialNumber, ((std::uint64_t) info.nFileIndexHigh << 32) | info.nFileIndexLow };
    path = folderPath;
}

OpenFolder::~OpenFolder()
{
    close();
}

void OpenFolder::close()
{
    if (handle != nullptr)
        CloseHandle (static_cast<HANDLE> (handle));
    handle = nullptr;
}

void OpenFolder::readEntries (std::vector<Entry>& entries)
{
    if (handle == nullptr)
        return;
    auto pattern = path;
    if (pattern.back() != separator)
        pattern += separator;
    pattern += '*';
    WIN32_FIND_DATAW found;
    // The basic information leaves out the short (8.3) names; the large fetch reads the folder in
    // larger batches.
    const HANDLE find = FindFirstFileExW (win32Path (pattern).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                          nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            const auto* name = found.cFileName;
            if (name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0)))
                continue;
            const auto attributes = found.dwFileAttributes;
            const auto type = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryType::other
                              : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryType::folder
                                                                               : EntryType::file;
            auto utf8 = toUtf8 (name);
            if (type == EntryType::file && ! endsWithZyb (utf8.data(), utf8.size()))
                continue;
            entries.push_back ({ std::move (utf8), type });
        } while (FindNextFileW (find, &found));
        FindClose (find);
    }
    close();
}

bool readFileFacts (const char* path, FileFacts& facts)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (! readInformation (std::string (path), info))
        return false;
    // File times count 100-nanosecond intervals since 1601.
    constexpr std::int64_t intervalsBefore1970 = 116444736000000000;
    const auto written =
        ((std::int64_t) info.ftLastWriteTime.dwHighDateTime << 32) | info.ftLastWriteTime.dwLowDateTime;
    facts.size = ((std::int64_t) info.nFileSizeHigh << 32) | info.nFileSizeLow;
    facts.modified = (written - intervalsBefore1970) * 100;
    facts.index = (std::int64_t) (((std::uint64_t) info.nFileIndexHigh << 32) | info.nFileIndexLow);
    return true;
}

FolderFacts::FolderFacts (const std::string& folderPath) : folder (folderPath) {}

FolderFacts::~FolderFacts() = default;

bool FolderFacts::read (const char* name, FileFacts& facts) const
{
    return readFileFacts ((folder + separator + name).c_str(), facts);
}

EntryType typeOf (const std::string& path)
{
    BY_HANDLE_FILE_INFORMATION info;
    if (! readInformation (path, info))
        return EntryType::other;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::folder : EntryType::file;
}
} // namespace varno::installed::walk
