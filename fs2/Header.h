#pragma once

#include "fs2/FileObject.h"
#include "fs2/Handle.h"

namespace varno::fs2
{
class Directory;

/** The header record at offset 0 of every container (it has no allocation prefix).

    OFFSET SIZE DESCRIPTION
         0    4 type tag, the ASCII bytes "ZYB2"
         4    4 int32 format version: 3 for new containers; 2 and 3 are valid
         8   16 MD5 digest of the file from offset 24 to its end, written on close
        24    8 int64 reserved, written 0, read and kept
        32    8 int64 end offset: first byte after the last allocation region
        40    8 int64 id of the root Directory record, -1 when none
        48  256 the container's name, always a plain name field
       304    1 1 when the name fields of all other records are enciphered, else 0
    All integers little-endian. Bytes 305 to 319 are filler; regions start at 320. */
class Header : public FileObject
{
public:
    static constexpr int recordSize = 305;
    static constexpr int versionOffset = 4;
    static constexpr int checksumOffset = 8;
    static constexpr int checksumSize = 16;
    static constexpr int checksumStart = 24; // the checksum covers the file from here to its end
    static constexpr int nameOffset = 48;
    static_assert (4 + 4 + checksumSize + 8 + 8 + 8 + 256 + 1 == recordSize);
    static_assert (4 == versionOffset && versionOffset + 4 == checksumOffset);
    static_assert (checksumOffset + checksumSize == checksumStart && checksumStart + 8 + 8 + 8 == nameOffset);

    /** A header with its defaults (version 3, zero checksum, names enciphered, no name, no root,
        end offset 0); opening a new container sets the end offset to 320. */
    explicit Header (FileSystem& owner);

    void write (juce::OutputStream& out) override;

    /** Fails (the container then has no loadable header) when fewer than 305 bytes follow the tag. */
    bool read (juce::InputStream& in) override;

    /** Removes the root directory, and with it every object of the container. */
    void onRemove() override;
    void unloadHandles() override { rootDirectory.unload(); }

    int version = 3;
    juce::uint8 checksum[checksumSize] = {};
    bool namesEncrypted = true;
    juce::String name;
    Handle<Directory> rootDirectory;
    juce::int64 reserved = 0;
    juce::int64 endOffset = 0;
};
} // namespace varno::fs2
