#include "fs2/NameField.h"

#include "fs2/Utf8.h"

#include <cstdlib>
#include <cstring>

namespace varno::fs2::NameField
{
void encode (const juce::String& text, juce::uint8 (&field)[size], int maxTextBytes)
{
    const auto utf8 = text.toUTF8();
    const auto length = (int) std::min<size_t> (utf8.sizeInBytes() - 1, (size_t) juce::jlimit (0, size, maxTextBytes));
    std::memcpy (field, utf8.getAddress(), (size_t) length);

    if (length < size)
    {
        field[length] = 0;

        for (int i = length + 1; i < size; ++i)
            field[i] = (juce::uint8) (std::rand() & 0xff);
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
