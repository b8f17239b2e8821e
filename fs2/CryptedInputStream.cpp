/*
 * Serves the plain bytes of an enciphered file by reading 512-byte frames from the owned inner
 * stream and deciphering them. read drives the work. When no frame is buffered and the position
 * sits on a frame boundary, it hands runs of whole frames to readFrameRun, which deciphers them in
 * place in the caller's buffer. Otherwise loadFrame deciphers the frame holding the position into
 * plainBuffer, and bytes are copied out of it. frameOffset equal to frameSize marks that no frame
 * is buffered, which setPosition restores; failed stops every read until the next seek.
 */
#include "fs2/CryptedInputStream.h"

#include <algorithm>
#include <cstring>

namespace varno::fs2
{
CryptedInputStream::CryptedInputStream (std::unique_ptr<juce::InputStream> innerStream, const Crypter& cipher,
                                        juce::int64 plainLength, juce::int64 offset, int containerVersion)
    : inner (std::move (innerStream)),
      length (std::max<juce::int64> (0, plainLength)),
      crypter (cipher),
      dataOffset (offset),
      version (containerVersion)
{}

CryptedInputStream::CryptedInputStream (std::unique_ptr<juce::InputStream> innerStream,
                                        std::shared_ptr<const Crypter> cipher, juce::int64 plainLength,
                                        juce::int64 offset, int containerVersion)
    : CryptedInputStream (std::move (innerStream), *cipher, plainLength, offset, containerVersion)
{
    // The reference bound by the delegated constructor points into this shared object, so keeping
    // the pointer here keeps that object alive for as long as the stream.
    sharedCrypter = std::move (cipher);
}

bool CryptedInputStream::loadFrame()
{
    // The frame is found from the position alone, so this works straight after any seek: position
    // 600 gives frameOffset 88 and frameStart 512.
    frameOffset = (int) (position % frameSize);
    const juce::int64 frameStart = position - frameOffset;

    if (inner == nullptr || ! inner->setPosition (frameStart))
        return false;

    int got = 0;
    while (got < frameSize)
    {
        const int n = inner->read (cipherBuffer.data() + got, frameSize - got);
        if (n <= 0)
            break;
        got += n;
    }
    if (got == 0)
        return false;
    // A short last frame is padded with zeros so the cipher always gets 64 whole blocks; an inner
    // read that returned nothing means the frame is missing, and the load fails above.
    std::fill (cipherBuffer.begin() + got, cipherBuffer.end(), (juce::uint8) 0);

    // From version 3 the tweak is the frame's absolute container offset, the same value
    // CryptedOutputStream::emitFrame enciphered it under.
    const juce::int64 tweak = version >= 3 ? dataOffset + frameStart : 0;
    return crypter.decrypt (plainBuffer.data(), cipherBuffer.data(), blocksPerFrame, tweak);
}

int CryptedInputStream::readFrameRun (juce::uint8* destination, int maxBytes)
{
    // Rounds down to whole frames: maxBytes 1500 asks the inner stream for 1024 bytes starting at
    // the current, frame-aligned position.
    const int frames = maxBytes / frameSize;
    if (inner == nullptr || ! inner->setPosition (position))
        return -1;

    const int wanted = frames * frameSize;
    int got = 0;
    while (got < wanted)
    {
        const int n = inner->read (destination + got, wanted - got);
        if (n <= 0)
            break;
        got += n;
    }

    // Only whole frames are deciphered here; a short tail is left to the frame-by-frame path.
    const int whole = got / frameSize;
    for (int k = 0; k < whole; ++k)
    {
        const juce::int64 frameStart = position + (juce::int64) k * frameSize;
        const juce::int64 tweak = version >= 3 ? dataOffset + frameStart : 0;
        auto* frame = destination + k * frameSize;
        // A refusal on the first frame gives -1 so read marks the stream failed; a refusal on a
        // later frame returns the frames already deciphered.
        if (! crypter.decrypt (frame, frame, blocksPerFrame, tweak))
            return k == 0 ? -1 : k * frameSize;
    }
    // This is 0 when the inner stream held less than one frame; read then falls back to loadFrame,
    // which pads that tail or fails.
    return whole * frameSize;
}

int CryptedInputStream::read (void* destination, int maxBytesToRead)
{
    if (maxBytesToRead <= 0 || failed)
        return 0;

    auto* out = static_cast<juce::uint8*> (destination);
    int copied = 0;
    while (position < length)
    {
        // Whole frames wanted by the caller are read in runs and deciphered straight into its buffer.
        if (frameOffset >= frameSize && position % frameSize == 0)
        {
            // Capping by length keeps runs from handing out filler. For length 1000 at position 0
            // with a large buffer, wanted is 1000, the run covers one frame (512 bytes), and the
            // remaining 488 come through loadFrame.
            const juce::int64 wanted = std::min<juce::int64> (maxBytesToRead - copied, length - position);
            if (wanted >= frameSize)
            {
                // runSize bounds the bytes read and deciphered in one run, which also keeps the
                // value within int.
                const int run = readFrameRun (out + copied, (int) std::min<juce::int64> (wanted, runSize));
                if (run < 0)
                {
                    failed = true;
                    return copied;
                }
                // A run of 0 falls through to the single-frame path below, which pads or fails a
                // short frame.
                if (run > 0)
                {
                    position += run;
                    copied += run;
                    if (copied == maxBytesToRead)
                        break;
                    continue;
                }
            }
        }

        // loadFrame has already moved frameOffset into the frame it could not load; resetting it
        // marks no frame as buffered.
        if (frameOffset >= frameSize && ! loadFrame())
        {
            failed = true;
            frameOffset = frameSize;
            return copied;
        }

        // k is bounded by the bytes left in the frame, in the caller's buffer and in the file, so
        // filler past length is never copied: at position 990 of 1000, a 64-byte read copies 10.
        const int k = (int) std::min<juce::int64> (
            { (juce::int64) (frameSize - frameOffset), (juce::int64) (maxBytesToRead - copied), length - position });
        std::memcpy (out + copied, plainBuffer.data() + frameOffset, (size_t) k);
        position += k;
        frameOffset += k;
        copied += k;

        if (copied == maxBytesToRead)
            break;
    }
    return copied;
}

bool CryptedInputStream::setPosition (juce::int64 newPosition)
{
    // newPosition equal to length is accepted and leaves the stream exhausted. Clearing failed
    // allows another try after a bad frame, and frameOffset = frameSize forces the next read to
    // load or run from the new position.
    if (newPosition < 0 || newPosition > length)
        return false;
    position = newPosition;
    frameOffset = frameSize;
    failed = false;
    return true;
}
} // namespace varno::fs2
