/*
 * Implements the Crypter interface with juce::BlowFish, applying its 32-bit half-block functions
 * to byte buffers in which each half is stored little-endian.
 */
#include "fs2/BlowFish.h"

#include <cstring>

namespace varno
{
namespace
{
constexpr size_t blockSize = 8;

void writeLittleEndian (juce::uint32 value, juce::uint8* bytes)
{
    // Swapping only on big-endian hosts, then copying, yields the same little-endian bytes on any
    // host.
    value = juce::ByteOrder::swapIfBigEndian (value);
    std::memcpy (bytes, &value, sizeof (value));
}

template <typename Function>
void forEachBlock (void* destination, const void* source, unsigned numBlocks, Function&& function)
{
    auto* bytes = static_cast<juce::uint8*> (destination);
    // The data is first copied to destination and then enciphered there in place. memmove allows
    // the buffers to overlap, and in-place calls skip the copy.
    if (destination != source)
        std::memmove (destination, source, numBlocks * blockSize);

    for (unsigned i = 0; i < numBlocks; ++i, bytes += blockSize)
    {
        auto left = juce::ByteOrder::littleEndianInt (bytes);
        auto right = juce::ByteOrder::littleEndianInt (bytes + 4);
        function (left, right);
        writeLittleEndian (left, bytes);
        writeLittleEndian (right, bytes + 4);
    }
}
} // namespace

void BlowFish::setKey (const std::string& key)
{
    static const char zero = 0;
    if (key.empty())
        schedule = std::make_unique<juce::BlowFish> (&zero, 1);
    else
        schedule = std::make_unique<juce::BlowFish> (key.data(), (int) key.size());
}

// The unnamed tweak parameter is never read, so each block depends only on the key and its own
// bytes.
bool BlowFish::encrypt (void* destination, const void* source, unsigned numBlocks, juce::int64) const
{
    if (schedule == nullptr)
        return false;
    forEachBlock (destination, source, numBlocks,
                  [this] (juce::uint32& left, juce::uint32& right) { schedule->encrypt (left, right); });
    return true;
}

bool BlowFish::decrypt (void* destination, const void* source, unsigned numBlocks, juce::int64) const
{
    if (schedule == nullptr)
        return false;
    forEachBlock (destination, source, numBlocks,
                  [this] (juce::uint32& left, juce::uint32& right) { schedule->decrypt (left, right); });
    return true;
}

void BlowFish::encryptBlock (juce::uint32& left, juce::uint32& right) const
{
    // Debug builds stop here when there is no key; release builds leave the halves unchanged.
    jassert (schedule != nullptr);
    if (schedule != nullptr)
        schedule->encrypt (left, right);
}

void BlowFish::decryptBlock (juce::uint32& left, juce::uint32& right) const
{
    jassert (schedule != nullptr);
    if (schedule != nullptr)
        schedule->decrypt (left, right);
}
} // namespace varno
