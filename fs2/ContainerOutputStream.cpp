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
    used = 0;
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

        if (numBytes >= buffer.size())
        {
            const auto ok = file.write (data, numBytes);
            position = file.getPosition();
            return ok;
        }
    }

    std::memcpy (buffer.data() + used, data, numBytes);
    used += numBytes;
    position += (juce::int64) numBytes;
    return true;
}
} // namespace varno::fs2
