/*
 * Checks when frames reach the target, that a flush in the middle of a frame keeps its data, that
 * a target that cannot be positioned fails the write, and copying from an input stream.
 * decipherFrames deciphers a region frame by frame with version-3 tweaks, and contents cuts a
 * memory target from an offset.
 */
#include "fs2/CryptedOutputStream.h"
#include "fs2/CryptedInputStream.h"
#include "fs2/LightCrypt.h"
#include "fs2/StreamCypher.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace varno;
using varno::fs2::CryptedInputStream;
using varno::fs2::CryptedOutputStream;

std::string decipherFrames (const Crypter& cipher, const std::string& frames, juce::int64 dataOffset)
{
    std::string plain (frames.size(), '\0');
    for (size_t at = 0; at < frames.size(); at += 512)
        EXPECT_TRUE (cipher.decrypt (plain.data() + at, frames.data() + at, 64, dataOffset + (juce::int64) at));
    return plain;
}

std::string contents (const juce::MemoryOutputStream& stream, size_t from)
{
    return std::string (static_cast<const char*> (stream.getData()) + from, stream.getDataSize() - from);
}

TEST (CryptedOutputStreamTest, OneMoreByteThanAFrameAddsAFrame)
{
    StreamCypher cipher;
    cipher.setKey ("k");

    for (size_t length : { 512u, 513u })
    {
        SCOPED_TRACE (length);
        const std::string plain (length, 'q');
        juce::MemoryOutputStream target;
        {
            CryptedOutputStream out (cipher, target, 0, 3);
            ASSERT_TRUE (out.write (plain.data(), plain.size()));
            EXPECT_EQ (out.getPosition(), (juce::int64) length);
            EXPECT_FALSE (out.setPosition (0));
            // A full frame leaves once the next byte arrives, the last one at the end.
            EXPECT_EQ (target.getDataSize(), length == 512 ? 0u : 512u);
        }
        const auto frames = contents (target, 0);
        // 513 bytes need a second frame holding one byte and 511 of filler.
        ASSERT_EQ (frames.size(), length == 512 ? 512u : 1024u);

        const auto deciphered = decipherFrames (cipher, frames, 0);
        EXPECT_EQ (deciphered.substr (0, length), plain);
        if (length == 513)
        {
            // The tail of the last frame is random filler, not a copy of the data.
            EXPECT_NE (deciphered.substr (513), std::string (511, 'q')); // random filler
        }
    }
}

TEST (CryptedOutputStreamTest, FlushInTheMiddleOfAFrameKeepsTheData)
{
    LightCrypt cipher;
    cipher.setKey ("light");
    juce::MemoryOutputStream target;
    // Room for the 100 leading bytes and two frames, so both frame positions exist.
    target.writeRepeatedByte (0, 100 + 1024);

    const std::string first (300, 'a'), second (400, 'b');
    {
        CryptedOutputStream out (cipher, target, 100, 3);
        ASSERT_TRUE (out.write (first.data(), first.size()));
        out.flush();
        // 212 of these bytes complete frame 0, which is rewritten at offset 100 when the 213th
        // arrives; the other 188 go into frame 1, emitted by the destructor.
        ASSERT_TRUE (out.write (second.data(), second.size()));
    }

    const auto frames = contents (target, 100);
    auto inner = std::make_unique<juce::MemoryInputStream> (frames.data(), frames.size(), true);
    CryptedInputStream in (std::move (inner), cipher, 700, 100, 3);
    std::string back (700, '\0');
    ASSERT_EQ (in.read (back.data(), 700), 700);
    EXPECT_EQ (back, first + second);
}

TEST (CryptedOutputStreamTest, TargetThatCannotSeekFailsTheWrite)
{
    StreamCypher cipher;
    cipher.setKey ("k");
    juce::MemoryOutputStream target; // empty: offset 4096 lies past its end

    CryptedOutputStream out (cipher, target, 4096, 3);
    const std::string data (1500, 'x');
    // The first 512 bytes are taken into the buffer; the 513th makes emitFrame position at 4096 in
    // the empty target, which fails.
    EXPECT_FALSE (out.write (data.data(), data.size()));
    EXPECT_TRUE (out.hasFailed());
    EXPECT_EQ (out.getPosition(), 512); // the bytes taken before the failure stay counted
}

TEST (CryptedOutputStreamTest, CopiesFromAnInputStream)
{
    StreamCypher cipher;
    cipher.setKey ("k");
    juce::MemoryOutputStream target;
    // 2000 bytes round up to four frames, 2048 bytes.
    target.writeRepeatedByte (0, 2048);

    const std::string data (2000, 'w');
    juce::MemoryInputStream source (data.data(), data.size(), false);
    {
        CryptedOutputStream out (cipher, target, 0, 3);
        // writeFromInputStream is the JUCE base method, which hands the bytes to this class's
        // write.
        EXPECT_EQ (out.writeFromInputStream (source, 2000), 2000);
    }
    EXPECT_EQ (decipherFrames (cipher, contents (target, 0), 0).substr (0, 2000), data);
}
} // namespace
