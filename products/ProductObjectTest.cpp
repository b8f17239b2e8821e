#include "products/ProductObject.h"

#include "base/JsonReader.h"

#include <gtest/gtest.h>

#include <functional>

namespace varno::products
{
namespace
{
juce::var json (const char* text)
{
    return readJson (juce::String (text));
}

std::string errorOf (const std::function<void()>& read)
{
    try
    {
        read();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(no error)";
}
} // namespace

TEST (ProductObject, ReadingFailuresUseTheKitsTexts)
{
    using namespace productObject;
    const auto product = json (R"({"id": "7", "size": 1.5, "big": 1099511627776, "files": [1, 2]})");
    struct Case
    {
        const char* what;
        std::function<void()> read;
        const char* error;
    };
    const Case cases[] = {
        { "member of an array", [&] { member (json ("[1]"), "id"); }, "This type is not an object" },
        { "member of a string", [&] { stringMember (juce::var ("x"), "type"); }, "This type is not an object" },
        { "member of null", [&] { int64Member (juce::var(), "id"); }, "This type is not an object" },
        { "id as a string", [&] { int64Member (product, "id"); }, "Value is not an int64" },
        { "size with a fraction", [&] { int64Member (product, "size"); }, "Value is not an int64" },
        { "missing id", [&] { int64Member (product, "nothing"); }, "Value is not an int64" },
        { "bare id as a bool", [&] { toInt64 (juce::var (true)); }, "Value is not an int64" },
        { "count of a missing files", [&] { size (member (product, "absent")); },
          "This type doesn't have sub-elements" },
        { "element of a number", [&] { element (juce::var (3), 0); }, "This type doesn't have sub-elements" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (errorOf (c.read), c.error);
    }
}

TEST (ProductObject, ReadsWhatThePageSends)
{
    using namespace productObject;
    const auto product = json (R"({"type": "sound", "id": 42, "big": 1099511627776, "name": 5,
                                   "files": [{"name": "A.zyb"}, {"size": 3}]})");
    EXPECT_EQ (stringMember (product, "type"), "sound");
    EXPECT_EQ (stringMember (product, "name"), ""); // another JSON type reads as empty
    EXPECT_EQ (stringMember (product, "version"), "");
    EXPECT_EQ (int64Member (product, "id"), 42);
    EXPECT_EQ (int64Member (product, "big"), 1099511627776LL);
    EXPECT_EQ (toInt64 (juce::var (17)), 17);
    const auto files = member (product, "files");
    ASSERT_EQ (size (files), 2);
    EXPECT_EQ (stringMember (element (files, 0), "name"), "A.zyb");
    EXPECT_EQ (stringMember (element (files, 1), "name"), "");
    EXPECT_EQ (size (json ("[]")), 0);
}

TEST (ProductObject, LinksWithoutTheirQuery)
{
    const juce::URL link ("https://cdn.example.com/banks/Strings%20Pro.rar?token=abc&x=1");
    EXPECT_EQ (productObject::linkWithoutQuery (link), "https://cdn.example.com/banks/Strings%20Pro.rar");
    // Messages and log lines never carry a user name or password of the link.
    EXPECT_EQ (productObject::linkWithoutQuery (juce::URL ("https://ann:s3cret@cdn.example.com/a.rar?token=abc")),
               "https://<hidden>@cdn.example.com/a.rar");
    EXPECT_EQ (productObject::fileNameOfLink (link), "Strings%20Pro.rar");
    EXPECT_EQ (productObject::fileNameOfLink (juce::URL ("http://127.0.0.1:8080/Setup.sh")), "Setup.sh");
}
} // namespace varno::products
