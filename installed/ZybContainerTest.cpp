/*
 * Table-driven checks of the two magic tests on files written to a scratch folder, and of the
 * chunk reader on in-memory streams. The version starts as "unchanged" in each case, so a case can
 * show that it was left untouched.
 */
#include "installed/ZybContainer.h"
#include "installed/test/ManifestChunk.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno::installed
{
namespace
{
// The nested b element checks that the version gathers all text inside ContentVersion.
const std::string manifestXml = "<Manifest><Main><ContentVersion>1.<b>2</b>.3</ContentVersion></Main></Manifest>";
} // namespace

TEST (ZybContainer, RecognisesBothMagics)
{
    testing::ScratchFolder scratch ("magic");
    struct Case
    {
        const char* content;
        bool version2;
        bool version1;
    };
    const Case cases[] = {
        { "ZYB2 and the rest", true, false },
        { "ZYB2", true, false },
        { "VrnFS old", false, true },
        { "VrnF", false, false },
        { "ZYB3", false, false },
        { "zyb2", false, false },
        { "", false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.content);
        // One file is rewritten for each case, so no bytes from an earlier case remain.
        const auto file = scratch / "c.zyb";
        testing::writeBytes (file, c.content);
        EXPECT_EQ (isZybVersion2 (file), c.version2);
        EXPECT_EQ (isZybVersion1 (file), c.version1);
    }
    EXPECT_FALSE (isZybVersion2 (scratch / "missing.zyb"));
    // A folder is not a file, so no magic can match.
    EXPECT_FALSE (isZybVersion2 (scratch.get()));
}

TEST (ZybContainer, ReadsTheVersionFromTheFirstManifestChunk)
{
    struct Case
    {
        const char* name;
        std::string stream;
        bool result;
        const char* version;
    };
    // The second case checks that the later chunk's version 9 never replaces the first chunk's
    // version, although its bytes are read. The "huge length" case fails on its first short read.
    const Case cases[] = {
        { "one chunk", chunk (manifestXml), true, "1.2.3" },
        { "later chunks are not read",
          chunk (manifestXml) + chunk ("<Manifest><Main><ContentVersion>9</ContentVersion></Main></Manifest>")
              + chunk (""),
          true, "1.2.3" },
        { "no ContentVersion", chunk ("<Manifest><Main><Other>1</Other></Main></Manifest>"), true, "unchanged" },
        { "ContentVersion outside Main", chunk ("<Manifest><ContentVersion>5</ContentVersion></Manifest>"), true,
          "unchanged" },
        { "not XML", chunk ("\x01\x02 binary"), true, "unchanged" },
        { "empty first chunk", chunk ("") + chunk (manifestXml), true, "unchanged" },
        { "no chunk", "", false, "unchanged" },
        { "cut in a length", chunk (manifestXml) + "\x05\x00", false, "unchanged" },
        { "cut in the data", chunk (manifestXml).substr (0, 20), false, "unchanged" },
        { "huge length", std::string ("\xff\xff\xff\xff", 4) + "abc", false, "unchanged" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // False makes the stream read the case's bytes in place rather than keep its own copy.
        juce::MemoryInputStream stream (c.stream.data(), c.stream.size(), false);
        juce::String version ("unchanged");
        EXPECT_EQ (readManifestChunks (stream, version), c.result);
        EXPECT_EQ (version, c.version);
    }
}
} // namespace varno::installed
