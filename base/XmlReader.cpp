/*
 * Checks XML text before handing it to the toolkit's parser. readXml views the text's UTF-8 bytes,
 * runs a one-pass nesting count and a check of the text's tail, and calls juce::parseXML only when
 * both pass; otherwise it returns nothing. The file overload loads the whole file as a string and
 * goes through the same path. Both scanners work on a string_view and share no state.
 */
#include "base/XmlReader.h"

#include <cctype>

namespace varno
{
std::size_t xmlTooDeepAt (std::string_view text, int limit)
{
    const auto npos = std::string_view::npos;
    const auto startsAt = [&text] (std::size_t at, std::string_view what)
    { return text.substr (at, what.size()) == what; };
    // The offset just past `end`, searched from `from`; the text's end when it is missing.
    const auto past = [&text] (std::size_t from, std::string_view end)
    {
        const auto at = text.find (end, from);
        return at == std::string_view::npos ? text.size() : at + end.size();
    };

    int depth = 0;
    for (auto at = text.find ('<'); at != npos; at = text.find ('<', at))
    {
        if (startsAt (at, "<!--"))
            at = past (at + 4, "-->");
        else if (startsAt (at, "<![CDATA["))
            at = past (at + 9, "]]>");
        else if (startsAt (at, "<?"))
            at = past (at + 2, "?>");
        else if (startsAt (at, "<!"))
        {
            // A declaration, with an internal subset in brackets that may hold '>'.
            int brackets = 0;
            auto end = at + 2;
            for (; end < text.size() && (text[end] != '>' || brackets > 0); ++end)
                brackets += text[end] == '[' ? 1 : text[end] == ']' ? -1 : 0;
            at = end + 1;
        }
        else if (startsAt (at, "</"))
        {
            // End tags only decrement, never below zero, and are not matched by name: a thousand
            // end tags before any start tag leave depth at zero.
            depth = depth > 0 ? depth - 1 : 0;
            at = past (at + 2, ">");
        }
        else
        {
            char quote = 0;
            auto end = at + 1;
            for (; end < text.size(); ++end)
            {
                const char c = text[end];
                if (quote != 0)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }
            // A start tag with no '>' outside quotes ends the scan as not too deep, and the parser
            // judges the text.
            if (end >= text.size())
                return npos;
            // A tag whose '>' follows '/' is empty and adds no level. The start tag that raises
            // depth to limit + 1 is the one reported; with 256, that is the 257th open tag.
            if (text[end - 1] != '/' && ++depth > limit)
                return at;
            at = end + 1;
        }
        if (at >= text.size())
            break;
    }
    return npos;
}

bool endsInsideHexReference (std::string_view text)
{
    const auto at = text.rfind ("&#");
    // Only the last "&#" counts. A text ending in a bare "&#" gives false, and "&#x" with nothing
    // after gives true, since the empty remainder has no non-hex character.
    if (at == std::string_view::npos || at + 2 >= text.size() || (text[at + 2] != 'x' && text[at + 2] != 'X'))
        return false;
    for (const auto c : text.substr (at + 3))
        if (std::isxdigit (static_cast<unsigned char> (c)) == 0)
            return false;
    return true;
}

std::unique_ptr<juce::XmlElement> readXml (const juce::String& text)
{
    const std::string_view bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (xmlTooDeepAt (bytes) != std::string_view::npos || endsInsideHexReference (bytes))
        return nullptr;
    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> readXml (const juce::File& file)
{
    return readXml (file.loadFileAsString());
}
} // namespace varno
