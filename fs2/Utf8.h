#pragma once

#include <juce_core/juce_core.h>

namespace varno::fs2
{
/** The text of `length` bytes of UTF-8 read from a container or a patch. Bytes that are not valid
    UTF-8 become U+FFFD, so damaged input still gives a well-formed text (the toolkit's own
    conversion only asserts, and its strings then read past their end). */
juce::String fromUtf8Lossy (const char* bytes, int length);
} // namespace varno::fs2
