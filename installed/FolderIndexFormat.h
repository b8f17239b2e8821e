#pragma once

#include "installed/LibraryIndex.h"

#include <cstddef>
#include <optional>
#include <string>

namespace varno::installed
{
/** The stored form of a `FolderIndex`: one record read and written in one piece, so that a folder
    of thousands of containers costs one read and one pass. All integers little-endian.

    Header:
        OFFSET SIZE DESCRIPTION
             0    4 tag, the ASCII bytes "VTLI"
             4    4 uint32 format version, 1
             8    8 uint64 length of the body that follows the header
            16    8 uint64 FNV-1a 64-bit hash of the body
    Body:
        text path, text mountPoint, text volume (each a uint32 length, then that many UTF-8 bytes)
        int64 seen, milliseconds since 1970
        uint32 number of containers, then each container:
        OFFSET SIZE DESCRIPTION
             0    8 int64 size
             8    8 int64 modified, nanoseconds since 1970
            16    8 int64 inode
            24    1 format: 0 unknown, 1 foreign, 2 older, 3 current
            25    1 1 when damaged, else 0
            26    2 uint16 length of the name
            28    2 uint16 length of the version
            30      the name's UTF-8 bytes, then the version's
    Nothing may follow the last container. */
struct FolderIndexFormat
{
    static constexpr char tag[4] = { 'V', 'T', 'L', 'I' };
    static constexpr juce::uint32 version = 1;
    static constexpr size_t headerSize = 24;
    static constexpr size_t containerSize = 30;
    static_assert (sizeof (tag) + 4 + 8 + 8 == headerSize);
    static_assert (8 + 8 + 8 + 1 + 1 + 2 + 2 == containerSize);
    static constexpr size_t lengthOffset = 8;
    static constexpr size_t hashOffset = 16;

    /** The hash the header keeps of the body. */
    static juce::uint64 hash (const char* body, size_t size);
};

/** The stored bytes of `index`. A name or version longer than 65,535 bytes is stored cut short. */
std::string encodeFolderIndex (const FolderIndex& index);

/** The index stored in `size` bytes at `data`; nothing when they are not an index of this form
    (another tag or version, a length or hash that does not match, a record running past the end,
    bytes left over). Names that are not plain file names are dropped, as the earlier XML form's
    reader dropped them. Never throws; any thread. */
std::optional<FolderIndex> decodeFolderIndex (const char* data, size_t size);

/** Whether `name` can be a container's name in an index: a plain file name of the folder (not
    empty, no "/", not "." or ".."); any other name is not the client's writing. */
bool isIndexedName (const juce::String& name);
} // namespace varno::installed
