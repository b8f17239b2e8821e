#pragma once

#include "fs2/Crypter.h"

#include <juce_core/juce_core.h>

#include <array>

namespace varno::fs2
{
/** Writes a file's plain bytes enciphered, as 512-byte frames into a region of the container that
    starts at dataOffset and is large enough for the data rounded up to a multiple of 512. Frame k
    (plain bytes 512k to 512k + 511) is enciphered as 64 blocks under the tweak dataOffset + 512k for
    containers of version 3 and later, 0 for older ones; the unused tail of the last frame is filled
    with random bytes before it is enciphered.

    The stream cannot seek (setPosition returns false); getPosition is the count of plain bytes
    written. The last frame reaches `target` when the stream is flushed or destroyed, so flush or
    destroy it before the container closes. A flush in the middle of a frame writes that frame and
    keeps its bytes, so later writes complete and rewrite the same frame.

    `target` (the container's output stream) and the crypter are not owned and must outlive the
    stream. write returns false when the target cannot be positioned or written or a frame cannot be
    enciphered; bytes already counted stay counted.

    Thread: one thread at a time. */
class CryptedOutputStream : public juce::OutputStream
{
public:
    static constexpr int frameSize = 512;
    static constexpr unsigned blocksPerFrame = frameSize / 8;

    CryptedOutputStream (const Crypter& crypter, juce::OutputStream& target, juce::int64 dataOffset, int version);
    ~CryptedOutputStream() override;

    void flush() override;
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return total; }
    bool write (const void* data, size_t numBytes) override;

    /** The result of the last frame written: false once a frame could not be written. */
    bool hasFailed() const { return failed; }

private:
    bool emitFrame();

    std::array<juce::uint8, frameSize> plainBuffer{};
    std::array<juce::uint8, frameSize> cipherBuffer{};
    const Crypter& crypter;
    juce::OutputStream& target;
    juce::int64 dataOffset;
    juce::int64 total = 0;
    int fill = 0;
    int version;
    bool failed = false;

    JUCE_DECLARE_NON_COPYABLE (CryptedOutputStream)
};
} // namespace varno::fs2
