/*
 * Buffers the writes to a container file in memory and keeps track of the logical position itself.
 * The buffered bytes go to the unbuffered file stream when the buffer would overflow, before a
 * seek, and on flush or sync. copyExactly moves a given number of bytes between streams in 64 KiB
 * pieces.
 */
#include "fs2/ContainerOutputStream.h"

namespace varno::fs2
{
ContainerOutputStream::ContainerOutputStream (const juce::File& target, size_t bufferSize)
    : file (target, 0), buffer (std::max<size_t> (bufferSize, 16))
{
    if (file.openedOk())
        position = file.getPosition();
}

bool ContainerOutputStream::flushBuffer()
{
    if (used == 0)
        return true;

    const auto ok = file.write (buffer.data(), used);
    // The buffer is emptied even when the write fails; the loss is remembered in `failed`.
    used = 0;
    failed = failed || ! ok;
    return ok;
}

void ContainerOutputStream::flush()
{
    flushBuffer();
}

void ContainerOutputStream::sync()
{
    flushBuffer();
    file.flush();
}

bool ContainerOutputStream::setPosition (juce::int64 newPosition)
{
    if (newPosition == position)
        return true;

    // Buffered bytes are written first, at the position they were meant for.
    if (newPosition < 0 || ! flushBuffer() || ! file.setPosition (newPosition))
        return false;

    position = newPosition;
    return true;
}

bool ContainerOutputStream::write (const void* data, size_t numBytes)
{
    if (! file.openedOk())
        return false;

    if (used + numBytes > buffer.size())
    {
        if (! flushBuffer())
            return false;

        // A piece at least as large as the buffer goes straight to the file. With a 16-byte
        // buffer, 20 bytes are written directly once the buffer has been flushed.
        if (numBytes >= buffer.size())
        {
            const auto ok = file.write (data, numBytes);
            position = file.getPosition();
            failed = failed || ! ok;
            return ok;
        }
    }

    std::memcpy (buffer.data() + used, data, numBytes);
    used += numBytes;
    position += (juce::int64) numBytes;
    return true;
}
bool copyExactly (juce::InputStream& source, juce::OutputStream& target, juce::int64 length)
{
    char chunk[65536];

    while (length > 0)
    {
        const auto wanted = (int) std::min<juce::int64> (length, (juce::int64) sizeof (chunk));
        const auto got = source.read (chunk, wanted);

        if (got <= 0 || ! target.write (chunk, (size_t) got))
            return false;

        length -= got;
    }

    return true;
}
} // namespace varno::fs2
