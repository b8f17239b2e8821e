#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace varno::installed::walk
{
/** The system's side of the sound-bank search (SoundBankFolders.h): a folder's identity and its
    entries, and what a link leads to. Paths and names are UTF-8; a path is a full path as the
    toolkit keeps it (no "." or ".." component, no doubled separator, no leading "~"). Any thread;
    an OpenFolder is used by one thread at a time. */

/** The folder separator of the paths the search builds. */
extern const char separator;

/** What an entry is as its folder's listing gives it: `other` is a link, or a type the listing
    does not tell, to be looked at with `typeOf`. */
enum class EntryType : unsigned char
{
    file,
    folder,
    other,
};

struct Entry
{
    std::string name;
    EntryType type;
};

/** A folder's identity on its volume, the same through every path that leads to it (links
    included): device and inode numbers, or volume serial and file index. */
struct FolderId
{
    std::uint64_t volume = 0;
    std::uint64_t index = 0;

    bool operator== (const FolderId& other) const { return volume == other.volume && index == other.index; }
};

/** True when the name ends with ".zyb" in any letter case. */
inline bool endsWithZyb (const char* name, std::size_t length)
{
    return length >= 4 && name[length - 4] == '.' && (name[length - 3] | 0x20) == 'z'
           && (name[length - 2] | 0x20) == 'y' && (name[length - 1] | 0x20) == 'b';
}

/** A folder opened for listing: one lookup of its path, then its identity and entries. */
class OpenFolder
{
public:
    /** Opens the folder at `path` (links followed); `isOpen` is false when it is not a folder that
        can be read. */
    explicit OpenFolder (const std::string& path);
    ~OpenFolder();
    OpenFolder (const OpenFolder&) = delete;
    OpenFolder& operator= (const OpenFolder&) = delete;

    bool isOpen() const { return handle != nullptr; }
    FolderId id() const { return folderId; }

    /** Appends the folder's entries, hidden ones included, except "." and "..", and except plain
        files whose name does not end with ".zyb" (the search has no use for them). Called once;
        the folder is closed afterwards. */
    void readEntries (std::vector<Entry>& entries);

private:
    void close();

    void* handle = nullptr; // the system's folder handle while open
    FolderId folderId;
    std::string path; // kept where the listing opens the folder again by name
};

/** What the library index keeps of a container to tell whether it changed. */
struct FileFacts
{
    std::int64_t size = 0;
    std::int64_t modified = 0; // nanoseconds since 1970
    std::int64_t index = 0;    // inode number, or file index on its volume
};

/** The facts of the file at `path`, links followed; false when it cannot be looked at. */
bool readFileFacts (const char* path, FileFacts& facts);

/** The facts of files directly in one folder, looked up by name relative to the folder (on
    systems that can, without resolving the folder's path again for every file). */
class FolderFacts
{
public:
    explicit FolderFacts (const std::string& folderPath);
    ~FolderFacts();
    FolderFacts (const FolderFacts&) = delete;
    FolderFacts& operator= (const FolderFacts&) = delete;

    /** The facts of the file `name` in the folder, links followed; false when it cannot be looked at. */
    bool read (const char* name, FileFacts& facts) const;

private:
    std::string folder;
    int descriptor = -1;
};

/** What `path` leads to, links followed: a file, a folder, or `other` when it is neither or
    cannot be looked at (missing, a dangling link, no access). */
EntryType typeOf (const std::string& path);
} // namespace varno::installed::walk
