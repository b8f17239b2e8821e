/*
 * Tests the nesting scan against a table of texts, each paired with the byte offset of its first
 * too-deep start tag. It then tests readXml on small documents, and endsInsideHexReference
 * together with readXml on texts cut off inside a hexadecimal reference.
 */
#include "base/XmlReader.h"

#include <gtest/gtest.h>

#include <string>

namespace varno
{
namespace
{
std::string repeated (const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

TEST (XmlReaderTest, NestingIsCountedInOnePassAndLimited)
{
    const auto npos = std::string_view::npos;
    const std::string within = repeated ("<a>", maxXmlDepth) + repeated ("</a>", maxXmlDepth);
    // Offsets are byte positions. With an outer <r>, the 257th open tag is the last <a>, at 3 + 3
    // × 255 = 768. With 1000 leading four-byte end tags it starts at 4000 + 768. A 14-byte <Key>
    // tag puts it at 14 × 256.
    const struct
    {
        const char* what;
        std::string text;
        std::size_t tooDeepAt;
    } cases[] = {
        { "at the limit", within, npos },
        { "one level more", "<r>" + within + "</r>", 3 * maxXmlDepth },
        { "a hundred thousand levels", repeated ("<Key name=\"k\">", 100000), 14 * maxXmlDepth },
        { "empty elements do not nest", repeated ("<a/><b x='1'/>", 1000), npos },
        // Markup in comments, sections, instructions, declarations and attribute values is text.
        { "not elements",
          "<!--" + repeated ("<a>", 1000) + "--><![CDATA[" + repeated ("<a>", 1000) + "]]><?p " + repeated ("<a>", 1000)
              + "?><!DOCTYPE r [<!ENTITY e '<a>'>]><r v='>>'/>" + within,
          npos },
        { "closing first", repeated ("</a>", 1000) + repeated ("<a>", maxXmlDepth + 1), 4000 + 3 * maxXmlDepth },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (xmlTooDeepAt (c.text), c.tooDeepAt);
    }
}

TEST (XmlReaderTest, ReadsWhatTheToolkitReadsUpToTheLimit)
{
    const auto document = readXml (juce::String ("<r><a v=\"1\"/></r>"));
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getChildByName ("a")->getStringAttribute ("v"), "1");
    EXPECT_EQ (readXml (juce::String ("<r>")), nullptr);
    // The 200000 open tags are refused by the depth check before parsing, while "<r>" alone passes
    // the check and is refused by the parser.
    EXPECT_EQ (readXml (juce::String (repeated ("<a>", 200000))), nullptr);
}

// The toolkit's parser reads past the end of a text cut off inside a hexadecimal character
// reference (found by the registry store's fuzz run, whose corpus keeps the input).
TEST (XmlReaderTest, ATextCutOffInsideAHexadecimalReferenceIsNotParsed)
{
    // Text after the last "&#x" decides each case: a newline or ';' ends the reference, and "&#4"
    // is decimal, so neither is cut off.
    const struct
    {
        const char* text;
        bool cutOff;
    } cases[] = {
        { "<r>x&#x", true },    { "<r>x&#x4", true }, { "<r>&#x41;x&#X4f", true },    { "<r>x&#x41;</r>", false },
        { "<r>x&#x\n", false }, { "<r>x&#4", false }, { "<r a=\"&#x41;\"/>", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (endsInsideHexReference (c.text), c.cutOff);
        if (c.cutOff)
            EXPECT_EQ (readXml (juce::String (c.text)), nullptr);
    }
    EXPECT_EQ (readXml (juce::String ("<r>x&#x41;</r>"))->getAllSubText(), "xA");
}
} // namespace
} // namespace varno
