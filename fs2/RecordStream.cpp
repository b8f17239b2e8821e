/*
 * Holds one record's bytes in memory and serves them as an input stream whose positions are
 * container offsets, so parsers report absolute offsets while reading only the buffer.
 */
#include "fs2/RecordStream.h"

namespace varno::fs2
{
RecordStream::RecordStream (juce::InputStream& source, juce::int64 startOffset, int capacity)
    : start (startOffset), bytes ((size_t) std::max (capacity, 0))
{
    const auto got = bytes.empty() ? 0 : source.read (bytes.data(), (int) bytes.size());
    // Keeps only the bytes that arrived; a negative read result leaves an empty record.
    bytes.resize ((size_t) std::max (got, 0));
}

bool RecordStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < start || newPosition > getTotalLength())
        return false;

    offset = (size_t) (newPosition - start);
    return true;
}

int RecordStream::read (void* destBuffer, int maxBytesToRead)
{
    const auto n = std::min ((size_t) std::max (maxBytesToRead, 0), bytes.size() - offset);

    if (n > 0)
        std::memcpy (destBuffer, bytes.data() + offset, n);

    offset += n;
    return (int) n;
}
} // namespace varno::fs2
