/*
 * POSIX side of the folder walk. OpenFolder opens a folder once, takes its device and inode from
 * the open descriptor as its identity, then lists it with readdir and closes it. FolderFacts keeps
 * one folder's descriptor open so that files in it can be looked up by name with fstatat; when
 * that open failed, it falls back to stat on the joined path. readFileFacts and typeOf stat full
 * paths, so links are followed.
 */
#include "installed/FolderWalk.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varno::installed::walk
{
const char separator = '/';

OpenFolder::OpenFolder (const std::string& folderPath)
{
    // One lookup of the path: the folder is opened, then looked at through its descriptor.
    const int descriptor = ::open (folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    struct stat info;
    // fstat on the descriptor gives the identity of the folder actually opened; fdopendir takes
    // over the descriptor only when it succeeds.
    DIR* dir = ::fstat (descriptor, &info) == 0 ? ::fdopendir (descriptor) : nullptr;
    if (dir == nullptr)
    {
        ::close (descriptor);
        return;
    }
    handle = dir;
    folderId = { (std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino };
}

OpenFolder::~OpenFolder()
{
    close();
}

void OpenFolder::close()
{
    if (handle != nullptr)
        ::closedir (static_cast<DIR*> (handle));
    handle = nullptr;
}

void OpenFolder::readEntries (std::vector<Entry>& entries)
{
    if (handle == nullptr)
        return;
    auto* dir = static_cast<DIR*> (handle);
    while (const auto* entry = ::readdir (dir))
    {
        const auto* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // Only regular files are filtered by suffix; links and entries of unknown type pass
        // through for typeOf to judge.
        if (entry->d_type == DT_REG && ! endsWithZyb (name, std::strlen (name)))
            continue;
        // DT_LNK and DT_UNKNOWN both become other.
        const auto type = entry->d_type == DT_REG   ? EntryType::file
                          : entry->d_type == DT_DIR ? EntryType::folder
                                                    : EntryType::other;
        entries.push_back ({ name, type });
    }
    // The folder is closed after one listing, so a second call finds a null handle and appends
    // nothing.
    close();
}

namespace
{
void factsOf (const struct stat& info, FileFacts& facts)
{
    facts.size = (std::int64_t) info.st_size;
    // Whole seconds scaled to nanoseconds plus the nanosecond part, e.g. 2 s and 5 ns give
    // 2000000005.
    facts.modified = (std::int64_t) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec;
    facts.index = (std::int64_t) info.st_ino;
}
} // namespace

bool readFileFacts (const char* path, FileFacts& facts)
{
    struct stat info;
    if (::stat (path, &info) != 0)
        return false;
    factsOf (info, facts);
    return true;
}

FolderFacts::FolderFacts (const std::string& folderPath)
    : folder (folderPath), descriptor (::open (folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{}

FolderFacts::~FolderFacts()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

bool FolderFacts::read (const char* name, FileFacts& facts) const
{
    struct stat info;
    // fstatat with flags 0 follows links, matching readFileFacts.
    const bool found = descriptor >= 0 ? ::fstatat (descriptor, name, &info, 0) == 0
                                       : ::stat ((folder + separator + name).c_str(), &info) == 0;
    if (found)
        factsOf (info, facts);
    return found;
}

EntryType typeOf (const std::string& path)
{
    struct stat target;
    // stat follows links, so a dangling link or a missing path fails here and reads as other.
    if (::stat (path.c_str(), &target) != 0)
        return EntryType::other;
    if (S_ISREG (target.st_mode))
        return EntryType::file;
    return S_ISDIR (target.st_mode) ? EntryType::folder : EntryType::other;
}
} // namespace varno::installed::walk
