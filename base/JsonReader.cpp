#include "base/JsonReader.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace varno
{
namespace
{
/** Reads the plain documents a product list is made of (objects, arrays, strings without escapes,
    whole numbers of up to 18 digits, true, false, null) into the values the toolkit's parser
    gives them, in one pass and without the toolkit's character-by-character string building.
    Anything else (an escape, a fraction, an exponent, single quotes, other white space, text
    that does not parse) gives nothing, and the toolkit's parser reads the document instead. */
class PlainJsonReader
{
public:
    explicit PlainJsonReader (std::string_view text) : at (text.data()), end (text.data() + text.size()) {}

    std::optional<juce::var> read()
    {
        juce::var value;
        skipSpace();
        if (! readValue (value))
            return std::nullopt;
        skipSpace();
        return at == end ? std::optional<juce::var> (std::move (value)) : std::nullopt;
    }

private:
    void skipSpace()
    {
        while (at != end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t'))
            ++at;
    }

    bool take (char c)
    {
        if (at == end || *at != c)
            return false;
        ++at;
        return true;
    }

    bool takeWord (std::string_view word)
    {
        if ((size_t) (end - at) < word.size() || std::string_view (at, word.size()) != word)
            return false;
        at += word.size();
        return true;
    }

    bool readText (std::string_view& text)
    {
        if (! take ('"'))
            return false;
        const auto* start = at;
        while (at != end && *at != '"')
            if (*at++ == '\\')
                return false;
        if (at == end)
            return false;
        text = std::string_view (start, (size_t) (at++ - start));
        // The toolkit's strings trust their bytes: text that is not UTF-8 goes to its parser,
        // which decodes it character by character. ASCII text, the most, is UTF-8 at once.
        for (const auto c : text)
            if ((unsigned char) c >= 0x80)
                return juce::CharPointer_UTF8::isValidString (text.data(), (int) text.size());
        return true;
    }

    bool readNumber (juce::var& value)
    {
        const bool negative = take ('-');
        const auto* start = at;
        juce::int64 magnitude = 0;
        // At most 18 digits, which cannot overflow; longer numbers are the toolkit's to read.
        while (at != end && *at >= '0' && *at <= '9')
        {
            if (at - start == 18)
                return false;
            magnitude = magnitude * 10 + (*at++ - '0');
        }
        const auto digits = at - start;
        if (digits == 0 || (at != end && (*at == '.' || *at == 'e' || *at == 'E')))
            return false;
        const auto signedValue = negative ? -magnitude : magnitude;
        value = (magnitude >> 31) != 0 ? juce::var (signedValue) : juce::var ((int) signedValue);
        return true;
    }

    bool readValue (juce::var& value)
    {
        if (at == end)
            return false;
        switch (*at)
        {
            case '{': return readObject (value);
            case '[': return readArray (value);
            case '"':
            {
                std::string_view text;
                if (! readText (text))
                    return false;
                value = juce::String::fromUTF8 (text.data(), (int) text.size());
                return true;
            }
            case 't': value = true; return takeWord ("true");
            case 'f': value = false; return takeWord ("false");
            case 'n': value = juce::var(); return takeWord ("null");
            default: return readNumber (value);
        }
    }

    bool readArray (juce::var& value)
    {
        ++at;
        juce::Array<juce::var> items;
        skipSpace();
        if (! take (']'))
            for (;;)
            {
                juce::var item;
                if (! readValue (item))
                    return false;
                items.add (std::move (item));
                skipSpace();
                if (take (']'))
                    break;
                if (! take (','))
                    return false;
                skipSpace();
            }
        value = std::move (items);
        return true;
    }

    bool readObject (juce::var& value)
    {
        ++at;
        auto* object = new juce::DynamicObject();
        value = juce::var (object);
        skipSpace();
        if (take ('}'))
            return true;
        for (;;)
        {
            std::string_view name;
            if (! readText (name) || name.empty())
                return false;
            skipSpace();
            if (! take (':'))
                return false;
            skipSpace();
            juce::var member;
            if (! readValue (member))
                return false;
            object->setProperty (identifier (name), std::move (member));
            skipSpace();
            if (take ('}'))
                return true;
            if (! take (','))
                return false;
            skipSpace();
        }
    }

    /** The same few names recur in every object: each is made an identifier once. */
    const juce::Identifier& identifier (std::string_view name)
    {
        auto hit = identifiers.find (name);
        if (hit == identifiers.end())
            hit = identifiers.emplace (name, juce::Identifier (juce::String::fromUTF8 (name.data(), (int) name.size())))
                      .first;
        return hit->second;
    }

    const char* at;
    const char* end;
    std::unordered_map<std::string_view, juce::Identifier> identifiers;
};
} // namespace

juce::var readJson (const juce::String& text)
{
    const std::string_view bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (const auto at = jsonTooDeepAt (bytes); at != std::string_view::npos)
        throw std::runtime_error ("JSON: nested deeper than " + std::to_string (maxJsonDepth) + " levels at offset "
                                  + std::to_string (at));

    if (auto plain = PlainJsonReader (bytes).read())
        return std::move (*plain);

    // The toolkit's parser wants an object or an array at the top; a wrapping array admits any value.
    juce::var parsed;
    const auto result = juce::JSON::parse ("[" + text + "\n]", parsed);
    if (result.failed())
        throw std::runtime_error (("JSON: " + result.getErrorMessage()).toStdString());
    if (parsed.size() != 1)
        throw std::runtime_error ("JSON: expected one value");
    return parsed[0];
}

juce::var readJson (const juce::File& file)
{
    return readJson (file.loadFileAsString());
}
} // namespace varno
