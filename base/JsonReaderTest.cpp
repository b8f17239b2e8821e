/*
 * Checks readJson: that it reads one value of any kind, that its values match juce::JSON::parse
 * run on the same text inside a wrapping array, member order and 32- or 64-bit integer kind
 * included, and that it refuses text nested more than maxJsonDepth levels or holding other than
 * one value, with a message beginning "JSON: ".
 */
#include "base/JsonReader.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace varno
{
namespace
{
// Levels opening brackets, the inner text, then as many closing brackets; for example nested (2,
// "1") is [[1]].
std::string nested (int levels, const std::string& inner = {})
{
    return std::string ((size_t) levels, '[') + inner + std::string ((size_t) levels, ']');
}

// The message readJson throws for the text, or "read" when it returns a value.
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
    // Exactly maxJsonDepth levels are allowed, and the outer array then holds its one element.
    EXPECT_EQ (readJson (juce::String (nested (maxJsonDepth, "1"))).size(), 1);
}

/** Whether two values are alike in kind (whole numbers of 32 and 64 bits told apart) and content. */
::testing::AssertionResult sameValue (const juce::var& a, const juce::var& b)
{
    const auto kind = [] (const juce::var& v)
    {
        return v.isVoid()     ? 0
               : v.isBool()   ? 1
               : v.isInt()    ? 2
               : v.isInt64()  ? 3
               : v.isDouble() ? 4
               : v.isString() ? 5
               : v.isArray()  ? 6
               : v.isObject() ? 7
                              : 8;
    };
    // Kinds are compared first, so a number read as int and the same number read as int64 differ
    // even though their text is equal.
    if (kind (a) != kind (b))
        return ::testing::AssertionFailure() << "kinds " << kind (a) << " and " << kind (b);
    if (a.isArray())
    {
        if (a.size() != b.size())
            return ::testing::AssertionFailure() << "array sizes differ";
        for (int i = 0; i < a.size(); ++i)
            if (auto same = sameValue (a[i], b[i]); ! same)
                return same << " at [" << i << "]";
        return ::testing::AssertionSuccess();
    }
    if (a.isObject())
    {
        // Equal kinds make b an object here too. Members are compared by position, so the same
        // members in another order fail.
        const auto& x = a.getDynamicObject()->getProperties();
        const auto& y = b.getDynamicObject()->getProperties();
        if (x.size() != y.size())
            return ::testing::AssertionFailure() << "member counts differ";
        for (int i = 0; i < x.size(); ++i)
        {
            if (x.getName (i) != y.getName (i))
                return ::testing::AssertionFailure() << "member " << i << " is named differently";
            if (auto same = sameValue (x.getValueAt (i), y.getValueAt (i)); ! same)
                return same << " in ." << x.getName (i).toString();
        }
        return ::testing::AssertionSuccess();
    }
    // Scalars of one kind are compared through their text.
    if (a.toString() != b.toString())
        return ::testing::AssertionFailure() << a.toString() << " and " << b.toString();
    return ::testing::AssertionSuccess();
}

TEST (JsonReaderTest, ReadsAsTheToolkitsParserReads)
{
    // Plain product lists are read in one pass; escapes, fractions and the toolkit's leniencies are
    // left to the toolkit's parser. Either way the values are the toolkit's.
    const char* documents[] = {
        R"([{"type": "sound", "id": 12, "name": "Bank 12", "version": "1.0.0",
             "files": [{"name": "Bank12_Part1.zyb", "size": 1}, {"name": "Chœur.zyb", "size": 0}]}])",
        R"({"small": 2147483647, "large": 2147483648, "negative": -2147483648, "most": -2147483647,
            "long": 123456789012345678, "longer": 1234567890123456789, "lead": 007})",
        R"({"a": true, "b": false, "c": null, "d": [], "e": {}, "a": "again", "nested": [[1, [2]], {"x": [3]}]})",
        R"({"escaped": "tab\there \"quoted\" \u00e9", "fraction": 1.5, "exponent": 2e3, "minus": - 4})",
        R"(['single', "double"])",
        R"([1, 2, ])",
        R"({"trailing": 1, })",
        "\f[1]\v",
        "  \"just text\"  ",
        "-17",
        R"({"least": -9223372036854775808, "beyond": 99999999999999999999, "digits": 123456789012345678901})",
        "[\"cut short \xe2\x82\", \"\xff\xfe\", {\"\xc3\": 1}]",
    };
    for (const auto* document : documents)
    {
        SCOPED_TRACE (document);
        juce::var expected;
        // The expected value comes from the toolkit's parser on the same wrapped text readJson
        // falls back to, so whichever reader takes a document, its result is held to the
        // toolkit's.
        ASSERT_TRUE (juce::JSON::parse ("[" + juce::String::fromUTF8 (document) + "\n]", expected).wasOk());
        EXPECT_TRUE (sameValue (readJson (juce::String::fromUTF8 (document)), expected[0]));
    }
}

TEST (JsonReaderTest, RefusesWhatIsNotOneValueOrNestsTooDeep)
{
    // Offsets count bytes: in the product case the outer { is level 1 and the first [ is at offset
    // 10, so the 256th [ opens level 257 at 10 + 255 = 265.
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
        { "a number run into a word", "[12abc]", "JSON: 1:5: error: Syntax error in number" },
        { "an empty member name", "{\"\": 1}", "JSON: 1:4: error: Invalid property name" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // For "deep after a string" only the prefix is checked, since the ]]]] inside the string
        // never lower the level. The errors for [12abc] and an empty name are the toolkit
        // parser's, because the plain reader declines both texts.
        const auto error = readError (c.text);
        EXPECT_EQ (error.rfind (c.error, 0), 0u) << error;
    }
}
} // namespace
} // namespace varno
