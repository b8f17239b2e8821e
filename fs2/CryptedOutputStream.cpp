/*
 * Buffers plain bytes into one 512-byte frame and writes it enciphered at its place in the target.
 * write fills plainBuffer and calls emitFrame only when the frame is full and another byte
 * arrives. flush and the destructor emit a partly filled frame, which stays buffered so later
 * writes complete it and rewrite it in place.
 */
#include "fs2/CryptedOutputStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace varno::fs2
{
CryptedOutputStream::CryptedOutputStream (const Crypter& cipher, juce::OutputStream& targetStream, juce::int64 offset,
                                          int containerVersion)
    : crypter (cipher), target (targetStream), dataOffset (offset), version (containerVersion)
{}

CryptedOutputStream::~CryptedOutputStream()
{
    flush();
}

bool CryptedOutputStream::emitFrame()
{
    // The frame holding the last counted byte: total 512 gives 0, total 700 gives 512.
    const juce::int64 frameStart = ((total - 1) / frameSize) * frameSize;
    if (! target.setPosition (dataOffset + frameStart))
        return false;

    // Only the unwritten tail gets filler; a full frame (fill 512) gets none.
    for (int i = fill; i < frameSize; ++i)
        plainBuffer[(size_t) i] = (juce::uint8) (std::rand() & 0xff);

    const juce::int64 tweak = version >= 3 ? dataOffset + frameStart : 0;
    if (! crypter.encrypt (cipherBuffer.data(), plainBuffer.data(), blocksPerFrame, tweak))
        return false;

    return target.write (cipherBuffer.data(), frameSize);
}

bool CryptedOutputStream::write (const void* data, size_t numBytes)
{
    const auto* in = static_cast<const juce::uint8*> (data);
    size_t copied = 0;
    while (copied < numBytes)
    {
        if (fill >= frameSize)
        {
            if (! emitFrame())
            {
                failed = true;
                return false;
            }
            fill = 0;
        }

        const size_t k = std::min ((size_t) (frameSize - fill), numBytes - copied);
        std::memcpy (plainBuffer.data() + fill, in + copied, k);
        fill += (int) k;
        total += (juce::int64) k;
        copied += k;
    }
    return true;
}

void CryptedOutputStream::flush()
{
    // Emits only when there is data. fill is reset only for a full frame, so a partial frame stays
    // open for later writes.
    if (fill > 0)
    {
        if (! emitFrame())
            failed = true;
        else if (fill >= frameSize)
            fill = 0;
    }
    target.flush();
}
} // namespace varno::fs2
