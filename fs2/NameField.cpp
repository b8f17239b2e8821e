#include "fs2/NameField.h"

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

    const auto* chars = reinterpret_cast<const char*> (field);

    if (juce::CharPointer_UTF8::isValidString (chars, length))
        return juce::String::fromUTF8 (chars, length);

    juce::String text;
    const auto* end = chars + length;

    for (const char* c = chars; c < end;)
    {
        const auto lead = (juce::uint8) *c;
        const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xe ? 2 : (lead >> 3) == 0x1e ? 3 : -1;
        bool ok = extra >= 0 && c + extra < end;

        for (int k = 1; ok && k <= extra; ++k)
            ok = ((juce::uint8) c[k] & 0xc0) == 0x80;

        if (ok && juce::CharPointer_UTF8::isValidString (c, extra + 1))
        {
            text += juce::String::fromUTF8 (c, extra + 1);
            c += extra + 1;
        }
        else
        {
            text += juce::String::charToString ((juce::juce_wchar) 0xfffd);
            ++c;
        }
    }

    return text;
}
} // namespace varno::fs2::NameField
