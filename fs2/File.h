#pragma once

#include "fs2/INode.h"

#include <memory>

namespace varno::fs2
{
/** A file entry: a name and a run of data stored elsewhere in the container, plain (cipher mode 0)
    or enciphered in 512-byte frames (mode 1: the container's own cipher; mode 2: the cipher chosen
    with the file system's data cipher).

    OFFSET SIZE DESCRIPTION
         0    4 type tag
         4  256 name field
       260    8 int64 size: length of the data in bytes
       268    8 int64 data offset: container offset of the first data byte, -1 when none
       276    1 cipher mode: 0 plain, 1 container cipher, 2 data cipher */
class File : public INode
{
public:
    static constexpr int recordSize = 277;
    static_assert (4 + 256 + 8 + 8 + 1 == recordSize);

    /** An empty file entry (size 0, no data, plain), as made by the loader. */
    explicit File (FileSystem& owner);

    void write (juce::OutputStream& out) override;
    bool read (juce::InputStream& in) override;

    /** Hands the data region to the file system's freeSpace. */
    void onRemove() override;

    /** A new stream over the file's plain data, owned by the caller; null when the data cannot be
        read (a cipher mode without a cipher). The stream must not outlive the file system; it reads
        through the calling thread's stream on the container, so use one stream per thread. */
    std::unique_ptr<juce::InputStream> createInputStream();

    /** Appends the file's data to `destination`, creating it (and its parent folders) when missing.
        Returns false when the data cannot be read or the destination cannot be written. */
    bool extractTo (const juce::File& destination);

    /** Replaces the data with `length` bytes of `source` (writable containers). Enciphered files
        keep their cipher mode and are stored in frames again. The data goes to a new region; the
        old one stays unused (see FileSystem::close). False, with size and data offset as they were
        (the file still reads its old data), when the data cannot be stored (read-only container,
        the mode's cipher missing, a write failing) or `source` delivers fewer than `length` bytes. */
    bool setData (juce::int64 length, juce::InputStream& source);

    /** The same from a disk file (its size is the length). False, with nothing written, when the
        file cannot be opened. */
    bool setData (const juce::File& source);

    juce::int64 size = 0;
    juce::int64 dataOffset = -1;
    juce::uint8 cipherMode = 0;
};
} // namespace varno::fs2
