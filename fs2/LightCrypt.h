#pragma once

#include "fs2/Crypter.h"

#include <array>
#include <vector>

namespace varno
{
/** A light XOR cipher for file data where speed matters more than strength: the key is folded into
    a table of N bytes (N the smallest power of two not below the key's length), and a fixed linear
    congruential generator picks 4096 table bytes as the keystream. Every call starts the keystream
    afresh and the tweak is ignored, so every frame and name field is combined with the same bytes;
    it hides data from casual reading, nothing more.

    The generator is s <- s * 1664525 + 1013904223 (mod 2^32) from the start value 0x6A09E667; each
    keystream byte is keyTable[s >> shift] with s taken before the step, shift = 32 - log2 N (the
    top bits, the strong ones of such a generator; with a one-byte table the index is always 0).
    These three constants are part of the stored format: changing them makes existing files
    unreadable.

    encrypt and decrypt are the same operation over 8 * numBlocks bytes, at most the 4096 bytes of
    the keystream (512 blocks); more gives false, and so does a cipher that has no key yet. An empty
    key acts as a one-byte key. */
class LightCrypt : public Crypter
{
public:
    static constexpr juce::uint32 multiplier = 1664525u;
    static constexpr juce::uint32 increment = 1013904223u;
    static constexpr juce::uint32 startValue = 0x6A09E667u;
    static constexpr size_t keystreamSize = 4096;

    void setKey (const std::string& key) override;
    bool encrypt (void* destination, const void* source, unsigned numBlocks, juce::int64 tweak) const override;
    bool decrypt (void* destination, const void* source, unsigned numBlocks, juce::int64 tweak) const override;

    const std::vector<juce::uint8>& getKeyTable() const { return keyTable; }
    int getShift() const { return shift; }
    const std::array<juce::uint8, keystreamSize>& getKeystream() const { return keystream; }

private:
    std::vector<juce::uint8> keyTable;
    int shift = 32;
    std::array<juce::uint8, keystreamSize> keystream{};
};
} // namespace varno
