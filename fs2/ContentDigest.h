#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace varno::fs2
{
class FileSystem;

/** The content digest of a container: what its files hold, whatever bytes the container's own
    records (random filler in name fields, region layout, header checksum) happen to carry. Two
    containers with the same files have the same content digest.

    It is the lower-case hex MD5 of a text with one line per file, in ascending byte order of the
    files' full UTF-8 paths:

        <path> TAB <size of the plain data, decimal> TAB <lower-case hex MD5 of the plain data> LF

    A path starts at the root with "/" and has "/" between names ("/Samples/kick.wav"). Directories
    add no line; an empty container has the digest of the empty text.

    `onRead`, when given, is told the number of data bytes read so far after every read; answering
    false stops the work (the result is then nothing). */
using DigestProgress = std::function<bool (juce::int64 bytesRead)>;

/** The content digest of an opened container. Nothing when a file's data cannot be read in full
    (a cipher mode without its cipher, a damaged record), a directory contains itself, or `onRead`
    stopped the work. Reads only; as thread-safe as reading the container. */
std::optional<juce::String> contentDigest (FileSystem& container, const DigestProgress& onRead = {});

/** The content digest of the container file at `path`, opened read-only with the default name
    cipher. Nothing when it is no container, or as above. Any thread. */
std::optional<juce::String> contentDigestOfContainer (const juce::File& path, const DigestProgress& onRead = {});

/** The content digest a container built from `folder` (as zyb create or Directory::addFromDisk
    build it: every file and folder, symbolic links followed) would have, without building it.
    Nothing when `folder` is no folder, a file cannot be read, or a link leads back to a folder
    above it. Any thread. */
std::optional<juce::String> contentDigestOfFolder (const juce::File& folder, const DigestProgress& onRead = {});
} // namespace varno::fs2
