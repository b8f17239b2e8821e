#include "base/JsonReader.h"

#include <stdexcept>
#include <string>

namespace varno
{
juce::var readJson (const juce::String& text)
{
    const std::string_view bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    if (const auto at = jsonTooDeepAt (bytes); at != std::string_view::npos)
        throw std::runtime_error ("JSON: nested deeper than " + std::to_string (maxJsonDepth) + " levels at offset "
                                  + std::to_string (at));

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
