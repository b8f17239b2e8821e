/*
 * Tests the reading stream against frames written by CryptedOutputStream. It covers round trips
 * over three ciphers, both tweak schemes and lengths around frame boundaries, with read sizes that
 * exercise both the run path and the per-frame path. It also covers seeks, truncated or missing
 * data, a cipher that refuses, and how many inner reads a large read takes. encipher builds a
 * container image, frames() cuts out its frame region, and openFrames reads that region back.
 */
#include "fs2/CryptedInputStream.h"
#include "fs2/BlowFish.h"
#include "fs2/CryptedOutputStream.h"
#include "fs2/LightCrypt.h"
#include "fs2/StreamCypher.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace varno;
using varno::fs2::CryptedInputStream;
using varno::fs2::CryptedOutputStream;

// Seeded, so each seed gives the same bytes on every run.
std::string randomBytes (size_t n, juce::int64 seed)
{
    juce::Random random (seed);
    std::string bytes (n, '\0');
    for (auto& b : bytes)
        b = (char) random.nextInt (256);
    return bytes;
}

juce::int64 roundUp (juce::int64 n)
{
    // The size of a frame region: 0 stays 0, 512 stays 512, 1000 becomes 1024.
    return (n + 511) / 512 * 512;
}

/** A container image: `dataOffset` bytes of other content, then the enciphered frames of `plain`. */
struct Enciphered
{
    juce::MemoryBlock image;
    juce::int64 dataOffset;

    // Only the enciphered frames, without the leading other content, in the form
    // CryptedInputStream expects (position 0 is frame 0).
    std::string frames() const
    {
        return std::string (static_cast<const char*> (image.getData()) + dataOffset,
                            image.getSize() - (size_t) dataOffset);
    }
};

Enciphered encipher (const Crypter& cipher, const std::string& plain, juce::int64 dataOffset, int version)
{
    Enciphered result{ {}, dataOffset };
    {
        juce::MemoryOutputStream target (result.image, false);
        // Pre-filling gives the output stream a region it can position into for every frame; the
        // 0x55 bytes before dataOffset stand for the container's other content.
        target.writeRepeatedByte (0x55, (size_t) (dataOffset + roundUp ((juce::int64) plain.size())));
        CryptedOutputStream out (cipher, target, dataOffset, version);
        EXPECT_TRUE (out.write (plain.data(), plain.size()));
    }
    return result;
}

std::unique_ptr<CryptedInputStream> openFrames (const Crypter& cipher, const std::string& frames, juce::int64 length,
                                                juce::int64 dataOffset, int version)
{
    // Passing true makes the memory stream keep its own copy, so the returned stream does not
    // depend on the caller's string staying alive.
    auto inner = std::make_unique<juce::MemoryInputStream> (frames.data(), frames.size(), true);
    return std::make_unique<CryptedInputStream> (std::move (inner), cipher, length, dataOffset, version);
}

std::string readAll (juce::InputStream& in, int chunk = 4096)
{
    std::string result;
    std::vector<char> buffer ((size_t) chunk);
    // Stops at the first read of 0 bytes, which comes both at the end of the data and after a
    // failure.
    for (;;)
    {
        const int n = in.read (buffer.data(), chunk);
        if (n <= 0)
            break;
        result.append (buffer.data(), (size_t) n);
    }
    return result;
}

struct Ciphers
{
    BlowFish blowFish;
    LightCrypt light;
    StreamCypher stream;

    Ciphers()
    {
        blowFish.setKey ("a BlowFish key");
        light.setKey ("a light key");
        stream.setKey ("a stream key");
    }

    // The pointers refer to members of this object and stay valid only while it lives.
    std::vector<std::pair<const char*, const Crypter*>> all() const
    {
        return { { "blowfish", &blowFish }, { "light", &light }, { "stream", &stream } };
    }
};

TEST (CryptedStreamTest, RoundTripsEveryLengthCipherAndVersion)
{
    Ciphers ciphers;
    for (const auto& [name, cipher] : ciphers.all())
        for (int version : { 2, 3 })
            for (size_t length : { 0, 1, 7, 511, 512, 513, 1000, 1024, 5000 })
            {
                SCOPED_TRACE (testing::Message() << name << " v" << version << " length " << length);
                // Seeding with the length gives each length its own fixed bytes.
                const auto plain = randomBytes (length, (juce::int64) length);
                const auto stored = encipher (*cipher, plain, 1037, version);
                // The output stream writes whole frames only, so the stored region is the length
                // rounded up to 512.
                ASSERT_EQ ((juce::int64) stored.frames().size(), roundUp ((juce::int64) length));

                // Small reads straddle frames; large ones take runs of whole frames at once.
                for (int chunk : { 300, 1500, 100000 })
                {
                    // A fresh stream for each chunk size, so every read-back starts at position 0.
                    auto in = openFrames (*cipher, stored.frames(), (juce::int64) length, 1037, version);
                    EXPECT_EQ (in->getTotalLength(), (juce::int64) length);
                    EXPECT_EQ (readAll (*in, chunk), plain) << "chunk " << chunk;
                    EXPECT_TRUE (in->isExhausted());
                    EXPECT_EQ (in->getPosition(), (juce::int64) length);
                }
            }
}

TEST (CryptedStreamTest, FramesUseContainerOffsetsAsTweaksFromVersionThree)
{
    Ciphers ciphers;
    const std::string plain (1024, 'z'); // two identical frames

    for (const auto& [name, cipher] : ciphers.all())
        for (int version : { 2, 3 })
        {
            SCOPED_TRACE (testing::Message() << name << " v" << version);
            const auto frames = encipher (*cipher, plain, 640, version).frames();
            // Two identical plain frames encipher alike exactly when both are enciphered under the
            // same tweak.
            const bool framesDiffer = frames.substr (0, 512) != frames.substr (512, 512);
            // Only the stream cipher draws on the tweak; old containers always pass 0.
            EXPECT_EQ (framesDiffer, version == 3 && cipher == &ciphers.stream);

            // The first frame is enciphered at the data offset itself.
            std::string expected (512, '\0');
            // Rebuilds frame 0 directly with the tweak the stream should have used: 640 from
            // version 3, 0 before.
            cipher->encrypt (expected.data(), plain.data(), 64, version >= 3 ? 640 : 0);
            EXPECT_EQ (frames.substr (0, 512), expected);
        }
}

TEST (CryptedStreamTest, SeeksWithinAndAcrossFrames)
{
    Ciphers ciphers;
    const auto plain = randomBytes (1000, 7);
    const auto frames = encipher (ciphers.stream, plain, 328, 3).frames();
    auto in = openFrames (ciphers.stream, frames, 1000, 328, 3);

    char buffer[64];
    ASSERT_TRUE (in->setPosition (600));
    // 600 lies in frame 1 at offset 88, and the position is not on a boundary, so loadFrame
    // deciphers frame 1.
    ASSERT_EQ (in->read (buffer, 10), 10);
    EXPECT_EQ (std::string (buffer, 10), plain.substr (600, 10));

    ASSERT_TRUE (in->setPosition (500)); // one read across the frame boundary
    // 12 bytes come from frame 0; the position then reaches 512, but 12 wanted bytes are fewer
    // than a frame, so frame 1 is loaded for the other 12.
    ASSERT_EQ (in->read (buffer, 24), 24);
    EXPECT_EQ (std::string (buffer, 24), plain.substr (500, 24));

    ASSERT_TRUE (in->setPosition (990)); // the filler past the end never appears
    EXPECT_EQ (in->read (buffer, 64), 10);
    EXPECT_EQ (std::string (buffer, 10), plain.substr (990));
    // At position equal to length the read loop does not run.
    EXPECT_EQ (in->read (buffer, 64), 0);

    EXPECT_TRUE (in->setPosition (1000));
    EXPECT_TRUE (in->isExhausted());
    // Positions outside 0 to length are rejected and leave the position at 1000.
    EXPECT_FALSE (in->setPosition (1001));
    EXPECT_FALSE (in->setPosition (-1));
    EXPECT_EQ (in->getPosition(), 1000);
    EXPECT_EQ (in->read (buffer, 0), 0);
    EXPECT_EQ (in->read (buffer, -5), 0);

    // Random access agrees with the plain bytes everywhere.
    juce::Random random (42);
    for (int i = 0; i < 200; ++i)
    {
        // at may be 1000 and n may be 0, both of which read nothing; the expected count is min(n,
        // 1000 - at).
        const int at = random.nextInt (1001);
        const int n = random.nextInt (64);
        ASSERT_TRUE (in->setPosition (at));
        const int got = in->read (buffer, n);
        ASSERT_EQ (got, std::min (n, 1000 - at));
        ASSERT_EQ (std::string (buffer, (size_t) got), plain.substr ((size_t) at, (size_t) got));
    }
}

TEST (CryptedStreamTest, TruncatedFramesGiveShortReadsNotCrashes)
{
    Ciphers ciphers;
    const auto plain = randomBytes (1500, 3);
    const auto frames = encipher (ciphers.stream, plain, 700, 3).frames();

    {
        SCOPED_TRACE ("last frame cut short: its missing bytes count as zero");
        // 1100 bytes hold frames 0 and 1 whole and 76 bytes of frame 2.
        auto in = openFrames (ciphers.stream, frames.substr (0, 1100), 1500, 700, 3);
        // The first read deciphers a run of two frames, then loads frame 2 padded with zeros and
        // copies its 476 wanted bytes.
        const auto got = readAll (*in);
        ASSERT_EQ (got.size(), 1500u);
        EXPECT_EQ (got.substr (0, 1100), plain.substr (0, 1100)); // a stream cipher keeps the rest
    }
    {
        SCOPED_TRACE ("a frame missing altogether ends the read and marks the stream");
        auto in = openFrames (ciphers.stream, frames.substr (0, 1024), 1500, 700, 3);
        std::string got (1500, '\0');
        // The run delivers 1024 bytes; loading frame 2 finds no data, so the read ends with the
        // bytes copied so far.
        EXPECT_EQ (in->read (got.data(), 1500), 1024);
        EXPECT_EQ (got.substr (0, 1024), plain.substr (0, 1024));
        EXPECT_TRUE (in->isExhausted());
        // The failed flag blocks reads until the next seek.
        EXPECT_EQ (in->read (got.data(), 10), 0);

        ASSERT_TRUE (in->setPosition (10)); // a seek clears the failure
        EXPECT_FALSE (in->isExhausted());
        EXPECT_EQ (in->read (got.data(), 5), 5);
        EXPECT_EQ (got.substr (0, 5), plain.substr (10, 5));
    }
    {
        SCOPED_TRACE ("no data at all");
        // An empty region: loadFrame reads nothing and fails on the first byte.
        auto in = openFrames (ciphers.stream, {}, 1500, 700, 3);
        char c;
        EXPECT_EQ (in->read (&c, 1), 0);
        EXPECT_TRUE (in->isExhausted());
    }
    {
        SCOPED_TRACE ("no inner stream");
        // With no inner stream, loadFrame fails at once.
        CryptedInputStream in (nullptr, ciphers.stream, 100, 0, 3);
        char c;
        EXPECT_EQ (in.read (&c, 1), 0);
        EXPECT_TRUE (in.isExhausted());
    }
}

/** Counts the reads that reach the enciphered data. */
class CountingStream : public juce::MemoryInputStream
{
public:
    using juce::MemoryInputStream::MemoryInputStream;
    // Counts calls, not bytes.
    int read (void* destination, int n) override
    {
        ++reads;
        return juce::MemoryInputStream::read (destination, n);
    }
    int reads = 0;
};

TEST (CryptedStreamTest, LargeReadsTakeWholeFramesAtOnce)
{
    Ciphers ciphers;
    // 64 whole frames and 100 bytes more: 32868 bytes.
    const auto plain = randomBytes (64 * 512 + 100, 11);
    const auto frames = encipher (ciphers.stream, plain, 0, 3).frames();
    auto counting = std::make_unique<CountingStream> (frames.data(), frames.size(), false);
    auto* counter = counting.get();
    CryptedInputStream in (std::move (counting), ciphers.stream, (juce::int64) plain.size(), 0, 3);

    std::string got (plain.size(), '\0');
    // The read wants 32868 bytes, so one run takes 64 frames in a single inner read, and the last
    // 100 bytes come from frame 64 through loadFrame.
    ASSERT_EQ (in.read (got.data(), (int) got.size()), (int) got.size());
    EXPECT_EQ (got, plain);
    EXPECT_LE (counter->reads, 2); // one run of 64 frames, then the short last frame
}

TEST (CryptedStreamTest, CipherThatRefusesEndsTheRead)
{
    // Never keyed; Crypter's contract has decrypt return false in that case.
    BlowFish unkeyed;
    const std::string frames (1024, 'x');
    auto in = openFrames (unkeyed, frames, 1000, 0, 2);
    char buffer[16];
    // The first frame already fails, so nothing is copied.
    EXPECT_EQ (in->read (buffer, 16), 0);
    EXPECT_TRUE (in->isExhausted());
}
} // namespace
