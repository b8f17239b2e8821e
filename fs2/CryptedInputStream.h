#pragma once

#include "fs2/Crypter.h"

#include <juce_core/juce_core.h>

#include <array>
#include <memory>

namespace varno::fs2
{
/** Reads the plain bytes of an enciphered file. The data is stored as 512-byte frames, frame k
    holding plain bytes 512k to 512k + 511 enciphered as 64 blocks under the tweak dataOffset + 512k
    (containers of version 3 and later) or 0 (older containers); the plain bytes past the file's
    length in its last frame are filler and never returned.

    `inner` reads the enciphered frames (position 0 is frame 0); the stream owns it. A crypter
    passed by reference must outlive the stream; a shared one is kept alive by it. A sequential reader
   deciphers each frame once; a seek discards the current frame.

    Failure: a frame that cannot be positioned, read or deciphered ends the read early (the bytes
    copied so far are returned) and leaves the stream exhausted until setPosition is called. A short
    last frame (a truncated container) is deciphered with its missing bytes taken as zero.

    Thread: one thread at a time; the cipher may be shared. */
class CryptedInputStream : public juce::InputStream
{
public:
    static constexpr int frameSize = 512;
    static constexpr unsigned blocksPerFrame = frameSize / 8;

    CryptedInputStream (std::unique_ptr<juce::InputStream> inner, const Crypter& crypter, juce::int64 length,
                        juce::int64 dataOffset, int version);

    /** The same with a shared cipher, which the stream keeps alive: the container may choose
        another data cipher while the stream is open. */
    CryptedInputStream (std::unique_ptr<juce::InputStream> inner, std::shared_ptr<const Crypter> crypter,
                        juce::int64 length, juce::int64 dataOffset, int version);

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length || failed; }
    int read (void* destination, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64 newPosition) override;

    /** True after a frame could not be read or deciphered (cleared by setPosition). */
    bool hasFailed() const { return failed; }

private:
    static constexpr int runSize = 512 * frameSize; // largest run read and deciphered at once

    bool loadFrame();
    int readFrameRun (juce::uint8* destination, int maxBytes);

    std::unique_ptr<juce::InputStream> inner;
    juce::int64 length;
    std::shared_ptr<const Crypter> sharedCrypter;
    const Crypter& crypter;
    juce::int64 position = 0;
    std::array<juce::uint8, frameSize> plainBuffer{};
    std::array<juce::uint8, frameSize> cipherBuffer{};
    int frameOffset = frameSize;
    bool failed = false;
    juce::int64 dataOffset;
    int version;

    JUCE_DECLARE_NON_COPYABLE (CryptedInputStream)
};
} // namespace varno::fs2
