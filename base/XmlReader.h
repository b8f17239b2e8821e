#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace varno
{
/** How deep elements may nest in XML the client reads (the settings file, the registry store, a
    container's manifest, the players' folder lists). Real files nest a handful of levels; the
    toolkit's parser recurses once per level, so a file nested a hundred thousand levels deep would
    overflow a thread's stack. */
inline constexpr int maxXmlDepth = 256;

/** The byte offset of the start tag that opens level `limit` + 1 in `text`, or
    `std::string_view::npos` when elements nest at most `limit` levels deep. One pass over the
    bytes: comments, CDATA sections, processing instructions and declarations do not count, and a
    quoted attribute value may hold '>'. The text need not be well-formed (the parser judges that
    afterwards). Pure; any thread. */
std::size_t xmlTooDeepAt (std::string_view text, int limit = maxXmlDepth);

/** Whether `text` ends inside a hexadecimal character reference ("&#x" and hex digits only, up
    to the end): the toolkit's parser then reads past the end of the text. Pure; any thread. */
bool endsInsideHexReference (std::string_view text);

/** The toolkit's parse of `text` (its outer element), or nothing when the text is not XML, nests
    deeper than `maxXmlDepth` or ends inside a hexadecimal character reference. Any thread. */
std::unique_ptr<juce::XmlElement> readXml (const juce::String& text);

/** `readXml` of a file's whole text; nothing when it cannot be read. */
std::unique_ptr<juce::XmlElement> readXml (const juce::File& file);
} // namespace varno
