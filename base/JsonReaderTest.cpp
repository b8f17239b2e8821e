#include "base/JsonReader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace varno
{
namespace
{
std::string nested (int levels, const std::string& inner = {})
{
    return std::string ((size_t) levels, '[') + inner + std::string ((size_t) levels, ']');
}

std::string readError (const std::string& text)
{
    try
    {
        readJson (juce::String::fromUTF8 (text.data(), (int) text.size()));
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
    return "read";
}

TEST (JsonReaderTest, ReadsOneValueOfAnyKind)
{
    EXPECT_EQ ((int) readJson ("7"), 7);
    EXPECT_EQ (readJson (" \"a]b\" ").toString(), "a]b");
    EXPECT_TRUE (readJson ("null").isVoid());
    EXPECT_EQ (readJson ("{\"files\": [{\"name\": \"a.zyb\"}]}")["files"][0]["name"].toString(), "a.zyb");
    EXPECT_EQ (readJson (juce::String (nested (maxJsonDepth, "1"))).size(), 1);
}

TEST (JsonReaderTest, RefusesWhatIsNotOneValueOrNestsTooDeep)
{
    const std::string tooDeep = "JSON: nested deeper than 256 levels at offset ";
    const struct
    {
        const char* what;
        std::string text;
        std::string error; // the start of the error text
    } cases[] = {
        { "a deep array", std::string (200000, '['), tooDeep + "256" },
        { "deep inside a product's files", "{\"files\": " + std::string (200000, '[') + "}", tooDeep + "265" },
        { "deep objects", std::string (100000, '{') + "}", tooDeep + "256" },
        { "one level too many, closed", nested (maxJsonDepth + 1), tooDeep + "256" },
        // Brackets in strings are text, also after escaped quotes; the levels around them count.
        { "brackets in strings", "[\"\\\"" + std::string (300000, '[') + "\", '\\'" + std::string (300, '{') + "']",
          "read" },
        { "deep after a string", "[\"]]]]\", " + nested (maxJsonDepth) + "]", tooDeep },
        { "closing brackets first", std::string (1000, ']') + nested (maxJsonDepth + 1), tooDeep },
        { "no value", "  ", "JSON: expected one value" },
        { "two values", "1, 2", "JSON: expected one value" },
        { "not JSON", "{\"id\": ", "JSON: " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto error = readError (c.text);
        EXPECT_EQ (error.rfind (c.error, 0), 0u) << error;
    }
}
} // namespace
} // namespace varno
