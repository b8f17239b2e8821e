/*
 * Converts bytes to text, using the toolkit's conversion when the whole run is valid UTF-8 and
 * otherwise decoding one sequence at a time, replacing each undecodable lead byte with U+FFFD.
 */
#include "fs2/Utf8.h"

namespace varno::fs2
{
juce::String fromUtf8Lossy (const char* bytes, int length)
{
    if (length <= 0)
        return {};
    if (juce::CharPointer_UTF8::isValidString (bytes, length))
        return juce::String::fromUTF8 (bytes, length);

    juce::String text;
    const auto* end = bytes + length;

    for (const char* c = bytes; c < end;)
    {
        const auto lead = (juce::uint8) *c;
        const int extra = lead < 0x80           ? 0
                          : (lead >> 5) == 0x6  ? 1
                          : (lead >> 4) == 0xe  ? 2
                          : (lead >> 3) == 0x1e ? 3
                                                : -1;
        // The whole sequence must fit before end; e.g. a three-byte lead with only one byte left
        // fails.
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
            // Skipping one byte lets the following bytes decode on their own.
            ++c;
        }
    }

    return text;
}
} // namespace varno::fs2
