#pragma once

#include "fs2/Crypter.h"

namespace varno
{
/** The stream cipher of version-3 containers: a 64-bit key from SHA-256 of the key text, a
    permuted congruential generator (64-bit multiplicative state, XSH RS output, 32 bits per step)
    seeded per run from key and tweak, its outputs XORed over the data. A different tweak (the
    container offset of the bytes) gives a different keystream, so equal frames differ on disk.

    setKey(k): d = SHA-256(k) read as four little-endian 64-bit words w0..w3; h = w0, then for w in
    w1, w2, w3: h = (h ^ mix(w)) * m, where mix(x) = ((x * m) ^ ((x * m) >> 47)) * m and m is the
    MurmurHash64A multiplier. encrypt: s = (key ^ mix(tweak)) * m; output i is xshrs(s * M^i) with M
    the 64-bit PCG multiplier; data word j (little-endian) is XORed with out(2j) | out(2j+1) << 32.
    encrypt and decrypt are the same operation. Before setKey the key is 0. */
class StreamCypher : public Crypter
{
public:
    static constexpr juce::uint64 murmurMultiplier = 0xc6a4a7935bd1e995ull;
    static constexpr juce::uint64 pcgMultiplier = 6364136223846793005ull;

    void setKey (const std::string& key) override;
    bool encrypt (void* destination, const void* source, unsigned numBlocks, juce::int64 tweak) const override;
    bool decrypt (void* destination, const void* source, unsigned numBlocks, juce::int64 tweak) const override;

    juce::uint64 getKey() const { return key; }

    /** The MurmurHash64A mixing of one word: k = x * m; k ^= k >> 47; k *= m. */
    static juce::uint64 mix (juce::uint64 value)
    {
        value *= murmurMultiplier;
        value ^= value >> 47;
        return value * murmurMultiplier;
    }

    /** The XSH RS output function of the 64-bit state PCG generators. */
    static juce::uint32 output (juce::uint64 state)
    {
        return (juce::uint32) (((state >> 22) ^ state) >> ((state >> 61) + 22));
    }

private:
    juce::uint64 key = 0;
};
} // namespace varno
