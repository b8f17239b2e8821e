/*
 * Checks DynamicValue from the outside: the exact failure text of each accessor, how integers at
 * and beyond the int64 range read, how values are written as JSON, and which texts fromJson
 * refuses. Failures are caught as std::exception and compared by their what() text.
 */
#include "base/DynamicValue.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

namespace varno
{
namespace
{
// Gives the what() text of the std::exception the access throws, or "no error" when it returns, so
// tables of cases can compare failures as plain strings.
std::string errorOf (const std::function<void()>& access)
{
    try
    {
        access();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no error";
}
} // namespace

TEST (DynamicValue, AccessorsFailWithTheTextsThePageSees)
{
    const auto product =
        DynamicValue::fromJson (R"({"id": 42, "name": "Strings", "size": 3.0, "files": [{"name": "a.zyb"}]})");
    const auto noArguments = DynamicValue::fromJson ("[]");

    struct Case
    {
        const char* what;
        std::function<void()> access;
        const char* error;
    };
    const Case cases[] = {
        { "int64 of a string", [&] { product["name"].getInt64(); }, "Value is not an int64" },
        { "int64 of a double", [&] { product["size"].getInt64(); }, "Value is not an int64" },
        { "int64 of a missing member", [&] { product["version"].getInt64(); }, "Value is not an int64" },
        { "string of a number", [&] { product["id"].getString(); }, "Value is not a string" },
        { "string of null", [&] { DynamicValue().getString(); }, "Value is not a string" },
        { "member of an array", [&] { product["files"]["name"]; }, "This type is not an object" },
        { "member of a number", [&] { product["id"]["x"]; }, "This type is not an object" },
        { "size of a missing member", [&] { product["links"].size(); }, "This type doesn't have sub-elements" },
        { "element of a string", [&] { product["name"][0]; }, "This type doesn't have sub-elements" },
        { "first of no arguments", [&] { noArguments[0]; }, "Index out of range" },
        { "bool of an int", [&] { product["id"].getBool(); }, "Value is not a bool" },
        { "float64 of an int", [&] { product["id"].getFloat64(); }, "Value is not a float64" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (errorOf (c.access), c.error);
    }

    EXPECT_EQ (product["id"].getInt64(), 42);
    EXPECT_EQ (product["files"][0]["name"].getString(), "a.zyb");
    EXPECT_EQ (product["files"].size(), 1);
    // A missing member reads as void rather than failing; only the typed getters fail on it, while
    // getStringOr gives the fallback.
    EXPECT_TRUE (product["version"].isVoid());
    EXPECT_EQ (product["version"].getStringOr ("0.0.0"), "0.0.0");
    // 9007199254740993 is 2^53 + 1, which no double holds, so a match shows whole numbers are read
    // as integers and not through a double.
    EXPECT_EQ (DynamicValue::fromJson ("9007199254740993").getInt64(), 9007199254740993LL);
}

// Integers are read exactly within the int64 range; beyond it they are numbers, never a wrapped
// integer (an "id" of 1e20 written out in digits once read as -1).
TEST (DynamicValue, IntegersBeyondInt64AreNotInt64)
{
    struct Case
    {
        const char* json;
        std::optional<juce::int64> value; // nothing: "Value is not an int64"
    };
    const Case cases[] = {
        { "9223372036854775807", std::numeric_limits<juce::int64>::max() },
        { "-9223372036854775807", -std::numeric_limits<juce::int64>::max() },
        { "0009223372036854775807", std::numeric_limits<juce::int64>::max() },
        { "2147483648", 2147483648LL },
        { "-0", 0 },
        { "9223372036854775808", std::nullopt },
        { "-9223372036854775808", std::nullopt }, // the parser reads magnitudes
        { "-9223372036854775809", std::nullopt },
        { "18446744073709551615", std::nullopt },
        { "18446744073709551617", std::nullopt },
        { "100000000000000000000", std::nullopt },
        { "99999999999999999999999999999999", std::nullopt },
        { "1e20", std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.json);
        // Each number goes in both as a member and as an array element, and both places must read
        // the same way.
        const auto product =
            DynamicValue::fromJson (juce::String (R"({"id": )") + c.json + R"(, "n": [)" + c.json + "]}");
        for (const auto& value : { product["id"], product["n"][0] })
        {
            if (c.value.has_value())
                EXPECT_EQ (value.getInt64(), *c.value);
            else
                EXPECT_EQ (errorOf ([&] { value.getInt64(); }), "Value is not an int64");
        }
    }

    // Digits inside strings, names and after an exponent are left alone.
    const auto text = DynamicValue::fromJson (
        R"({"99999999999999999999": "99999999999999999999", "e": 1.5e300, "x": 'a\'1e99999999999999999999'})");
    // Twenty digits as a name or as a string stay text, and digits after an exponent or inside a
    // single-quoted string are not read as integers.
    EXPECT_EQ (text["99999999999999999999"].getString(), "99999999999999999999");
    EXPECT_EQ (text["e"].getFloat64(), 1.5e300);
    EXPECT_EQ (text["x"].getString(), "a'1e99999999999999999999");
    // A bare 21-digit number is beyond int64, so it reads as a double near 1e20; the 1e5 allowance
    // covers rounding at that size.
    EXPECT_NEAR (DynamicValue::fromJson ("100000000000000000000").getFloat64(), 1e20, 1e5);
}

TEST (DynamicValue, WritesCompactJsonInMemberOrder)
{
    auto notify = DynamicValue::object();
    // setMember returns the object so calls chain; the error text holds a quote and a newline,
    // which the output must escape.
    notify.setMember ("type", "installError").setMember ("error", "Disk \"C\" full\n").setMember ("id_product", 42);
    auto download = DynamicValue::object();
    download.setMember ("progress", 37.5).setMember ("speed", 2.5).setMember ("paused", false);

    auto message = DynamicValue::array();
    message.append ("notify").append (notify).append (download).append (DynamicValue()).append (DynamicValue::array());

    // Members keep the order they were set in, a default value becomes null, and each comma or
    // colon is followed by one space.
    EXPECT_EQ (message.toJson(),
               R"(["notify", {"type": "installError", "error": "Disk \"C\" full\n", "id_product": 42}, )"
               R"({"progress": 37.5, "speed": 2.5, "paused": false}, null, []])");

    // Text outside ASCII is written as JSON escapes (UTF-16 pairs beyond the first plane, which a
    // browser decodes) and read from the UTF-8 the browser writes.
    const juce::String text (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xf0\x9f\x8e\xb9"));
    EXPECT_EQ (DynamicValue (text).toJson(), R"("Caf\u00e9 \ud83c\udfb9")");
    EXPECT_EQ (
        DynamicValue::fromJson (juce::String (juce::CharPointer_UTF8 ("\"Caf\xc3\xa9 \xf0\x9f\x8e\xb9\""))).getString(),
        text);
}

TEST (DynamicValue, RejectsTextThatIsNotOneJsonValue)
{
    for (const char* json : { "", "{", "[1,", "1, 2", "nope" })
    {
        SCOPED_TRACE (json);
        // rfind at position 0 matches only at the start, so each failure must begin with "JSON: ":
        // empty text, unfinished containers, two values and a bare word all fail.
        EXPECT_NE (errorOf ([&] { DynamicValue::fromJson (json); }).rfind ("JSON: ", 0), std::string::npos);
    }
    // null and a string with white space around it are each a whole document.
    EXPECT_TRUE (DynamicValue::fromJson ("null").isVoid());
    EXPECT_EQ (DynamicValue::fromJson (" \"x\" ").getString(), "x");
}
} // namespace varno
