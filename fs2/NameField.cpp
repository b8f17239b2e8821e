/*
 * Encodes names into fixed 256-byte fields padded with random filler from a per-thread splitmix64
 * generator, and decodes them by cutting at the first NUL.
 */
#include "fs2/NameField.h"

#include "fs2/Utf8.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace varno::fs2::NameField
{
namespace
{
// splitmix64: eight filler bytes a step.
juce::uint64 nextRandom()
{
    thread_local juce::uint64 state = []
    {
        std::random_device device;
        // Two draws are combined, one shifted into the upper half of the seed.
        return ((juce::uint64) device() << 32) ^ device();
    }();

    auto z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
} // namespace

void fillRandom (juce::uint8* bytes, size_t count)
{
    for (size_t i = 0; i < count; i += 8)
    {
        const auto word = nextRandom();
        // The last step copies only what is left: 13 bytes take a full word and then 5 bytes.
        std::memcpy (bytes + i, &word, std::min<size_t> (8, count - i));
    }
}

void encode (const juce::String& text, juce::uint8 (&field)[size], int maxTextBytes)
{
    const auto utf8 = text.toUTF8();
    // sizeInBytes counts the terminator, hence the - 1; "kick" with the default limit gives length
    // 4, a NUL at index 4 and 251 filler bytes.
    const auto length = (int) std::min<size_t> (utf8.sizeInBytes() - 1, (size_t) juce::jlimit (0, size, maxTextBytes));
    std::memcpy (field, utf8.getAddress(), (size_t) length);

    if (length < size)
    {
        field[length] = 0;
        fillRandom (field + length + 1, (size_t) (size - length - 1));
    }
}

juce::String decode (const juce::uint8 (&field)[size])
{
    int length = 0;

    while (length < size && field[length] != 0)
        ++length;

    return fromUtf8Lossy (reinterpret_cast<const char*> (field), length);
}
} // namespace varno::fs2::NameField
