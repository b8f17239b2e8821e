/*
 * Presents a slice of the container file as its own juce::InputStream, mapping the slice's
 * position onto the container through the FileSystem's stream for the calling thread.
 */
#include "fs2/InputStream.h"

#include "fs2/FileSystem.h"

namespace varno::fs2
{
InputStream::InputStream (FileSystem& owner, juce::int64 dataStart, juce::int64 dataLength)
    : fileSystem (owner), start (dataStart), length (std::max<juce::int64> (0, dataLength))
{}

int InputStream::read (void* destBuffer, int maxBytesToRead)
{
    auto n = (juce::int64) maxBytesToRead;

    // Clamp the request to what is left: length 10, position 8 and a request of 5 give n = 2, and
    // at the end n is 0.
    if (position + n >= length)
        n = length - position;

    // Data that does not lie inside the file (a damaged entry) reads as nothing.
    if (n < 1 || start < 0 || start > std::numeric_limits<juce::int64>::max() - position)
        return 0;

    auto* in = fileSystem.getInputStream();

    if (in == nullptr || ! in->setPosition (start + position))
        return 0;

    const auto got = in->read (destBuffer, (int) n);

    if (got > 0)
        position += got;

    return std::max (got, 0);
}

bool InputStream::setPosition (juce::int64 p)
{
    if (p < 0 || p > length)
        return false;

    position = p;
    return true;
}
} // namespace varno::fs2
