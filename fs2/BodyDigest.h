#pragma once

#include "base/Md5.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace varno::fs2
{
/** The MD5 digest of a container's body, the bytes its header's checksum covers: everything from
    offset 24 (Header::checksumStart) to the end of the file, read from `in`.

    Reads in pieces of 1 MiB, never asking for more than the stream still holds, so that a stream
    that counts what it is asked for (the integrity check's) ends at the file's size. `onRead`, when
    given, is told the size of each piece read and stops the digest by returning false. Nothing
    when the stream is shorter than 24 bytes or cannot be positioned there, a read ends before the end, the digest is
   stopped, or the system's MD5 fails. */
std::optional<Md5::Digest> bodyDigest (juce::InputStream& in, const std::function<bool (int bytesRead)>& onRead = {});
} // namespace varno::fs2
