/*
 * Checks the cipher against its written definition: the key fold, the output function, the
 * unrolled keystream against a generator stepping one output at a time, and that tweaks change the
 * keystream while decrypt inverts encrypt.
 */
#include "fs2/StreamCypher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using varno::StreamCypher;

// The generator written the plain way, one output per step, to check the unrolled cipher.
std::vector<juce::uint8> referenceKeystream (juce::uint64 key, juce::int64 tweak, size_t words)
{
    // Same seed as encrypt; each step emits 32 bits low byte first and multiplies the state by M
    // once, so word j holds outputs 2j and 2j+1.
    const juce::uint64 seed = (key ^ StreamCypher::mix ((juce::uint64) tweak)) * StreamCypher::murmurMultiplier;
    juce::uint64 state = seed;
    std::vector<juce::uint8> bytes;
    for (size_t i = 0; i < 2 * words; ++i)
    {
        const juce::uint32 out = StreamCypher::output (state);
        state *= StreamCypher::pcgMultiplier;
        for (int b = 0; b < 4; ++b)
            bytes.push_back ((juce::uint8) (out >> (8 * b)));
    }
    return bytes;
}

TEST (StreamCypherTest, KeyIsMurmurFoldOfSha256Words)
{
    // SHA-256("abc") = ba7816bf 8f01cfea 414140de 5dae2223 b00361a3 96177a9c b410ff61 f20015ad,
    // read as little-endian 64-bit words.
    const juce::uint64 w[] = { 0xeacf018fbf1678baull, 0x2322ae5dde404141ull, 0x9c7a1796a36103b0ull,
                               0xad1500f261ff10b4ull };
    // Fold recomputed from the digest words, to compare with setKey.
    juce::uint64 h = w[0];
    for (int i = 1; i < 4; ++i)
        h = (h ^ StreamCypher::mix (w[i])) * StreamCypher::murmurMultiplier;

    StreamCypher cipher;
    EXPECT_EQ (cipher.getKey(), 0u);
    cipher.setKey ("abc");
    EXPECT_EQ (cipher.getKey(), h);
}

TEST (StreamCypherTest, OutputFunctionIsXshRs)
{
    // A state with top bits 0b101: shift by 22 + 5.
    const juce::uint64 state = 0xA000000000000000ull | 0x123456789ull;
    EXPECT_EQ (StreamCypher::output (state), (juce::uint32) (((state >> 22) ^ state) >> 27));
    // Zero stays zero under every shift and XOR, so its output is zero.
    EXPECT_EQ (StreamCypher::output (0), 0u);
}

TEST (StreamCypherTest, KeystreamMatchesPlainGeneratorForEveryLength)
{
    StreamCypher cipher;
    cipher.setKey ("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");

    // Counts cover zero, one, odd tails after the unrolled pairs and longer runs; tweak -1 checks
    // a negative tweak cast to unsigned.
    for (unsigned blocks : { 0u, 1u, 2u, 3u, 5u, 32u, 64u, 65u })
        for (juce::int64 tweak : { (juce::int64) 0, (juce::int64) 328, (juce::int64) 1 << 40, (juce::int64) -1 })
        {
            SCOPED_TRACE (testing::Message() << blocks << " blocks, tweak " << tweak);
            // Enciphering zeros yields the bare keystream; one extra 0xAA byte catches any write
            // past 8·blocks.
            std::vector<juce::uint8> zeros (8 * blocks + 1, 0), out (8 * blocks + 1, 0xAA);
            ASSERT_TRUE (cipher.encrypt (out.data(), zeros.data(), blocks, tweak));

            const auto expected = referenceKeystream (cipher.getKey(), tweak, blocks);
            EXPECT_EQ (std::vector<juce::uint8> (out.begin(), out.begin() + 8 * blocks), expected);
            EXPECT_EQ (out.back(), 0xAA); // nothing written past the blocks
        }
}

TEST (StreamCypherTest, TweakChangesKeystreamAndDecryptInverts)
{
    StreamCypher cipher;
    cipher.setKey ("key");

    const std::string plain (512, 'p');
    std::string a (512, '\0'), b (512, '\0');
    ASSERT_TRUE (cipher.encrypt (a.data(), plain.data(), 64, 1000));
    // Tweaks 512 apart give different ciphertexts for the same plaintext.
    ASSERT_TRUE (cipher.encrypt (b.data(), plain.data(), 64, 1512));
    EXPECT_NE (a, b);

    // Decrypting in place with the first tweak restores the plaintext.
    ASSERT_TRUE (cipher.decrypt (a.data(), a.data(), 64, 1000));
    EXPECT_EQ (a, plain);
}
} // namespace
