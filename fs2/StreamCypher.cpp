/*
 * Implements the XOR stream cipher: setKey folds a SHA-256 digest into one 64-bit key, and encrypt
 * seeds from key and tweak, then XORs PCG keystream over the data eight bytes per block, so
 * decrypt is the same call.
 */
#include "fs2/StreamCypher.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cstring>

namespace varno
{
namespace
{
juce::uint64 loadLittleEndian (const juce::uint8* bytes)
{
    juce::uint64 value;
    std::memcpy (&value, bytes, sizeof (value));
    // Little-endian regardless of host order, so enciphered bytes come out the same whatever the
    // byte order of the host.
    return juce::ByteOrder::swapIfBigEndian (value);
}

void storeLittleEndian (juce::uint64 value, juce::uint8* bytes)
{
    value = juce::ByteOrder::swapIfBigEndian (value);
    std::memcpy (bytes, &value, sizeof (value));
}

juce::uint64 keystreamWord (juce::uint64 even, juce::uint64 odd)
{
    // One keystream word joins two consecutive outputs, the earlier in the low 32 bits.
    return (juce::uint64) StreamCypher::output (even) | ((juce::uint64) StreamCypher::output (odd) << 32);
}
} // namespace

void StreamCypher::setKey (const std::string& keyText)
{
    const juce::SHA256 digest (keyText.data(), keyText.size());
    const auto raw = digest.getRawData();
    const auto* bytes = static_cast<const juce::uint8*> (raw.getData());

    juce::uint64 h = loadLittleEndian (bytes);
    for (int i = 1; i < 4; ++i)
    {
        h ^= mix (loadLittleEndian (bytes + 8 * i));
        h *= murmurMultiplier;
    }
    key = h;
}

bool StreamCypher::encrypt (void* destination, const void* source, unsigned numBlocks, juce::int64 tweak) const
{
    constexpr juce::uint64 m1 = pcgMultiplier;
    constexpr juce::uint64 m2 = m1 * m1;
    constexpr juce::uint64 m3 = m2 * m1;
    constexpr juce::uint64 m4 = m2 * m2;

    const juce::uint64 seed = (key ^ mix ((juce::uint64) tweak)) * murmurMultiplier;
    auto* out = static_cast<juce::uint8*> (destination);
    const auto* in = static_cast<const juce::uint8*> (source);

    // Four generator states, two data words per step; each state moves on by M^4.
    juce::uint64 s0 = seed, s1 = seed * m1, s2 = seed * m2, s3 = seed * m3;
    unsigned word = 0;
    // Unrolled by two words: states start at seed·M^0..M^3 and each step advances all four by M^4,
    // so word 2 uses s0·M^4 and s1·M^4, outputs 4 and 5, as the plain sequence would.
    for (; word + 1 < numBlocks; word += 2, s0 *= m4, s1 *= m4, s2 *= m4, s3 *= m4)
    {
        const auto a = loadLittleEndian (in + 8 * word) ^ keystreamWord (s0, s1);
        const auto b = loadLittleEndian (in + 8 * word + 8) ^ keystreamWord (s2, s3);
        storeLittleEndian (a, out + 8 * word);
        storeLittleEndian (b, out + 8 * word + 8);
    }

    // An odd count leaves one word, enciphered with the next pair s0, s1.
    if (word < numBlocks)
        storeLittleEndian (loadLittleEndian (in + 8 * word) ^ keystreamWord (s0, s1), out + 8 * word);

    return true;
}

bool StreamCypher::decrypt (void* destination, const void* source, unsigned numBlocks, juce::int64 tweak) const
{
    return encrypt (destination, source, numBlocks, tweak);
}
} // namespace varno
