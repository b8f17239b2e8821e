/*
 * Builds the key table and the fixed keystream once per key, then enciphers by XOR with the
 * keystream's first bytes, so encrypt and decrypt share one body.
 */
#include "fs2/LightCrypt.h"

namespace varno
{
void LightCrypt::setKey (const std::string& keyText)
{
    const std::string key = keyText.empty() ? std::string (1, '\0') : keyText;
    const size_t length = key.size();

    size_t size = 1;
    int bits = 0;
    // Round the table size up to a power of two: a 5-byte key gives size 8 and bits 3, so shift
    // 29, while a 1-byte key gives size 1, bits 0 and shift 32.
    while (size < length)
    {
        size <<= 1;
        ++bits;
    }

    keyTable.resize (size);
    for (size_t i = 0; i < size; ++i)
    {
        const auto a = (juce::uint8) key[(size / 2 + i) % length];
        const auto b = (juce::uint8) key[i % length];
        keyTable[i] = (juce::uint8) (~a ^ b);
    }

    shift = 32 - bits;

    juce::uint32 state = startValue;
    for (auto& byte : keystream)
    {
        // Shifting a 32-bit value by 32 is undefined in C++, so a one-entry table is indexed
        // directly.
        byte = keyTable[shift >= 32 ? 0 : (state >> shift)];
        state = state * multiplier + increment;
    }
}

bool LightCrypt::encrypt (void* destination, const void* source, unsigned numBlocks, juce::int64) const
{
    const size_t count = (size_t) numBlocks * 8;
    if (count > keystreamSize || keyTable.empty())
        return false;

    auto* out = static_cast<juce::uint8*> (destination);
    const auto* in = static_cast<const juce::uint8*> (source);
    for (size_t i = 0; i < count; ++i)
        out[i] = (juce::uint8) (in[i] ^ keystream[i]);
    return true;
}

bool LightCrypt::decrypt (void* destination, const void* source, unsigned numBlocks, juce::int64 tweak) const
{
    return encrypt (destination, source, numBlocks, tweak);
}
} // namespace varno
