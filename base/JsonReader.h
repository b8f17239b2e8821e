#pragma once

#include "base/JsonDepth.h"

#include <juce_core/juce_core.h>

namespace varno
{
/** Reads JSON text the client did not write itself or that may have been changed on disk (page
    messages, product files, the web view helper's lines, the store's catalogue): one value of any
    kind, with white space around it.

    Arrays and objects may nest `maxJsonDepth` levels; deeper text is refused before the toolkit's
    recursive parser sees it. Throws std::runtime_error "JSON: " + the reason: the parser's message,
    "nested deeper than 256 levels at offset N", or "expected one value". Any thread. */
juce::var readJson (const juce::String& text);

/** `readJson` of a file's whole text; a file that cannot be read reads as empty text. */
juce::var readJson (const juce::File& file);
} // namespace varno
