#pragma once

#include <juce_core/juce_core.h>

namespace varno::fs2::NameField
{
/** A name field is 256 bytes. Plain form: the UTF-8 bytes of the text (at most 256 of them); when
    there are fewer, a NUL byte follows and the remaining bytes are random filler. */
constexpr int size = 256;

/** Fills `field` with the plain form of `text`. `maxTextBytes` limits the text (256 for the plain
    form; 255 when the field is to be enciphered, which always keeps a NUL). */
void encode (const juce::String& text, juce::uint8 (&field)[size], int maxTextBytes = size);

/** Fills `bytes` with random filler. Drawn from a generator of the calling thread (seeded once from
    the system's random source), so that writers on several threads neither share nor wait for one
    another. Any thread. */
void fillRandom (juce::uint8* bytes, size_t count);

/** The text of a field: the bytes before the first NUL (all 256 when there is none). Bytes that
    are not valid UTF-8 become U+FFFD, so a damaged field still gives a well-formed text. */
juce::String decode (const juce::uint8 (&field)[size]);
} // namespace varno::fs2::NameField
