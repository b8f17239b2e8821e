#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace varno::support
{
/** A gzip-compressed tar archive in the POSIX "ustar" format, built in memory: regular files only,
    each with mode 0600, the owner's user and group ids and one modification time. `tar tzf` and
    `tar xzf` read it.

    A file's header is one 512-byte block (all numbers are octal text, NUL-terminated):

        OFFSET SIZE DESCRIPTION
             0  100 name (at most 99 bytes here: no prefix field is used)
           100    8 mode ("0000600")
           108    8 user id
           116    8 group id
           124   12 size in bytes
           136   12 modification time, seconds since 1970
           148    8 checksum: the sum of the header's bytes with this field as spaces, 6 digits, NUL, space
           156    1 type flag, '0' for a regular file
           157  100 link name (empty)
           257    6 magic "ustar" and NUL
           263    2 version "00"
           265   32 owner's user name (empty)
           297   32 owner's group name (empty)
           329   16 device numbers (empty)
           345  155 name prefix (empty)
           500   12 padding

    The file's bytes follow, padded with zeros to a multiple of 512; two zero blocks end the archive.
    Not thread-safe; one writer per archive. */
class TarGzWriter
{
public:
    static constexpr size_t blockSize = 512;
    static constexpr size_t nameSize = 100;
    static constexpr size_t modeOffset = 100;
    static constexpr size_t userIdOffset = 108;
    static constexpr size_t groupIdOffset = 116;
    static constexpr size_t sizeOffset = 124;
    static constexpr size_t timeOffset = 136;
    static constexpr size_t checksumOffset = 148;
    static constexpr size_t checksumSize = 8;
    static constexpr size_t typeOffset = 156;
    static constexpr size_t magicOffset = 257;
    static constexpr size_t versionOffset = 263;
    static constexpr size_t prefixOffset = 345;
    static constexpr size_t prefixSize = 155;
    static_assert (prefixOffset + prefixSize + 12 == blockSize, "a ustar header is one block");
    static_assert (checksumOffset + checksumSize == typeOffset, "the type flag follows the checksum");

    /** Largest file size the 11 octal digits of the size field hold (8 GiB - 1). */
    static constexpr juce::int64 maximumFileSize = 077777777777LL;

    explicit TarGzWriter (juce::Time modificationTime);

    /** Appends a regular file. Throws std::invalid_argument for an empty name, a name of 100 bytes
        or more (UTF-8) and a file larger than `maximumFileSize`. */
    void addFile (const juce::String& name, const juce::MemoryBlock& bytes);

    /** The gzip bytes of the archive with every file added so far and its end blocks. When `stop`
        is given and is set meanwhile (it is read every 1 MiB), throws std::runtime_error "stopped". */
    juce::MemoryBlock finish (const std::atomic<bool>* stop = nullptr) const;

private:
    juce::MemoryOutputStream tar;
    juce::int64 seconds;
};
} // namespace varno::support
