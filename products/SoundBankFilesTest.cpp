/*
 * Unit tests of readSoundBankFiles fed with JSON text. They cover the names, the summed size and
 * the first entry's links, each entry's link fallback, saturation of sums at the int64 ends, and
 * which patch objects are kept.
 */
#include "products/SoundBankFiles.h"

#include <gtest/gtest.h>

#include <limits>

namespace varno::products
{
namespace
{
juce::var json (const juce::String& text)
{
    return juce::JSON::parse (text);
}
} // namespace

TEST (SoundBankFiles, ReadsTheEntriesAndTheFirstEntrysLinks)
{
    const auto read = readSoundBankFiles (json (R"([
        {"name": "A.zyb", "size": 1000, "link": "http://h/a.rar", "torrent": "http://h/a.torrent"},
        {"name": "B.zyb", "size": 24, "link": "http://h/ignored.rar"}])"));
    EXPECT_EQ (read.names, juce::StringArray ({ "A.zyb", "B.zyb" }));
    // 1000 + 24 bytes.
    EXPECT_EQ (read.installSize, 1024);
    EXPECT_EQ (read.link, "http://h/a.rar");
    EXPECT_EQ (read.torrent, "http://h/a.torrent");
    EXPECT_TRUE (read.patches.empty());
    // An empty array has no first entry to take the links from, so it throws instead of returning
    // an empty result.
    EXPECT_THROW (readSoundBankFiles (json ("[]")), std::runtime_error);
}

TEST (SoundBankFiles, EachEntryNamesTheArchiveThatBringsItsContainer)
{
    // An entry without a link of its own comes from the first entry's archive (and .torrent); one
    // with its own link has only its own .torrent, if any.
    const auto read = readSoundBankFiles (json (R"([
        {"name": "A.zyb", "size": 1, "link": "http://h/a.rar", "torrent": "http://h/a.torrent"},
        {"name": "B.zyb", "size": 2, "link": "http://h/b.rar"},
        {"name": "C.zyb", "size": 3}])"));
    ASSERT_EQ (read.entries.size(), 3u);
    const std::pair<const char*, const char*> expected[] = { { "http://h/a.rar", "http://h/a.torrent" },
                                                             { "http://h/b.rar", "" },
                                                             { "http://h/a.rar", "http://h/a.torrent" } };
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (read.entries[i].name);
        // The sizes 1, 2 and 3 line up with the index plus one.
        EXPECT_EQ (read.entries[i].size, static_cast<juce::int64> (i + 1));
        EXPECT_EQ (read.entries[i].link, expected[i].first);
        EXPECT_EQ (read.entries[i].torrent, expected[i].second);
    }
}

TEST (SoundBankFiles, SizesBeyondTheIntegerRangeAddUpToItsEnds)
{
    // The page's sizes are added up for the space the install needs: a sum that leaves the 64-bit
    // range stops at its end and never wraps round into a small or negative need.
    const auto largest = std::numeric_limits<juce::int64>::max();
    const auto smallest = std::numeric_limits<juce::int64>::min();
    // The int64 limits written as JSON text, so they reach the parser as integers rather than
    // through a C++ literal.
    const auto big = "9223372036854775807", low = "-9223372036854775808";
    struct Case
    {
        juce::String sizes;
        juce::int64 installSize;
    };
    // The second case shows saturation at each step, not on the total: max + 1 stops at max, then
    // -5 gives max - 5, where exact arithmetic would give max - 4.
    const Case cases[] = {
        { juce::String (big) + ", " + big, largest },
        { juce::String (big) + ", 1, -5", largest - 5 },
        { juce::String (low) + ", -1", smallest },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sizes.toStdString());
        juce::StringArray entries;
        // Each comma-separated size becomes its own entry. All are named A.zyb, which is accepted
        // because names are not checked here.
        for (const auto& size : juce::StringArray::fromTokens (c.sizes, ",", {}))
            entries.add (R"({"name": "A.zyb", "size": )" + size.trim() + "}");
        EXPECT_EQ (readSoundBankFiles (json ("[" + entries.joinIntoString (",") + "]")).installSize, c.installSize);
    }
}

TEST (SoundBankFiles, KeepsOnlyCompletePatches)
{
    const juce::String digest = "0123456789abcdef0123456789abcdef";
    struct Case
    {
        const char* what;
        juce::String patches;
        bool kept;
    };
    // A size of 0 is kept, while a fraction, an upper-case digest and a short digest are each
    // dropped.
    const Case cases[] = {
        { "complete", R"([{"from": "1.0", "link": "http://h/p", "size": 10, "digest": ")" + digest + "\"}]", true },
        { "empty size", R"([{"from": "1.0", "link": "http://h/p", "size": 0, "digest": ")" + digest + "\"}]", true },
        { "no version", R"([{"link": "http://h/p", "size": 10, "digest": ")" + digest + "\"}]", false },
        { "no link", R"([{"from": "1.0", "size": 10, "digest": ")" + digest + "\"}]", false },
        { "negative size", R"([{"from": "1.0", "link": "http://h/p", "size": -1, "digest": ")" + digest + "\"}]",
          false },
        { "size with a fraction",
          R"([{"from": "1.0", "link": "http://h/p", "size": 1.5, "digest": ")" + digest + "\"}]", false },
        { "upper-case digest",
          R"([{"from": "1.0", "link": "http://h/p", "size": 10, "digest": ")" + digest.toUpperCase() + "\"}]", false },
        { "short digest", R"([{"from": "1.0", "link": "http://h/p", "size": 10, "digest": "0123"}])", false },
        { "not an object", "[7]", false },
        { "not an array", R"({"from": "1.0"})", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto read = readSoundBankFiles (
            json (R"([{"name": "A.zyb", "size": 1}, {"name": "B.zyb", "size": 1, "patches": )" + c.patches + "}]"));
        ASSERT_EQ (read.patches.size(), c.kept ? 1u : 0u);
        if (c.kept)
        {
            EXPECT_EQ (read.patches[0].container, "B.zyb");
            EXPECT_EQ (read.patches[0].from, "1.0");
            // toString (true) keeps any query part of the URL, so the link is compared whole.
            EXPECT_EQ (read.patches[0].url.toString (true), "http://h/p");
            EXPECT_EQ (read.patches[0].digest, digest);
        }
    }
}
} // namespace varno::products
