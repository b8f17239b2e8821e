#pragma once

#include "fs2/Crypter.h"

#include <juce_cryptography/juce_cryptography.h>

#include <memory>

namespace varno
{
/** Blowfish in electronic code book mode, the name cipher of version-2 containers and a choice for
    file data. The cipher itself is the published 16-round Blowfish with its standard key schedule
    (every key byte used, cyclically, with no length limit); the one departure is the byte order of
    a block: its two 32-bit halves are read and written little-endian (the left half is bytes 0 to 3
    with byte 0 least significant, the right half bytes 4 to 7). Each block is enciphered on its own;
    the tweak is ignored, so equal blocks give equal ciphertext.

    Until setKey has been called there is no key schedule and encrypt/decrypt return false. An empty
    key is taken as the single byte 0. */
class BlowFish : public Crypter
{
public:
    void setKey (const std::string& key) override;
    bool encrypt (void* destination, const void* source, unsigned numBlocks, juce::int64 tweak) const override;
    bool decrypt (void* destination, const void* source, unsigned numBlocks, juce::int64 tweak) const override;

    /** The Blowfish block function on two 32-bit halves as the published algorithm defines them
        (the halves of its big-endian test vectors). Requires setKey. */
    void encryptBlock (juce::uint32& left, juce::uint32& right) const;
    void decryptBlock (juce::uint32& left, juce::uint32& right) const;

private:
    std::unique_ptr<juce::BlowFish> schedule;
};
} // namespace varno
