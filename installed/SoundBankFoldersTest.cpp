/*
 * Tests the reading and searching of sound-bank folders. It checks how text read from the registry
 * is decoded, how the folder-list preference values are parsed and merged, and how container files
 * and staging folders are found. The fixture writes real registry values and deletes both
 * preference keys after each test, so no test sees another's list. Paths come from a scratch
 * folder whose absolute path replaces each "$".
 */
#include "installed/SoundBankFolders.h"
#include "installed/test/FoundFiles.h"
#include "platform/Registry.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno::installed
{
using platform::Registry;

namespace
{
/** Each byte of the UTF-8 text in the low byte of a 16-bit unit, then a zero unit. */
juce::MemoryBlock widened (const std::string& utf8)
{
    // For "ab" this gives the bytes 61 00 62 00 00 00: each byte sits in the low byte of a 16-bit
    // unit, and the closing zero unit ends the text.
    juce::MemoryBlock bytes;
    for (auto c : utf8)
    {
        const char unit[2] = { c, 0 };
        bytes.append (unit, 2);
    }
    bytes.append ("\0\0", 2);
    return bytes;
}

juce::MemoryBlock utf16 (const juce::String& text)
{
    // Bytes in the form the registry layer gives its own text values, so the decoder meets real
    // UTF-16 input.
    return platform::RegistryValue::fromText (text).rawBytes();
}

juce::String utf8 (const char* text)
{
    // Reads the escapes as UTF-8, so "\xce\xa9" becomes one character rather than two.
    return juce::String (juce::CharPointer_UTF8 (text));
}

class SoundBankFoldersTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The registry outlives the process, so a value left here would change the next test's
        // starting list.
        Registry::deleteKey (quenraPreferencesKey);
        Registry::deleteKey (kelvraPreferencesKey);
    }

    /** Stores the folder list `xml`, each "$" in it replaced by `root`. */
    void setFolders (const char* key, const juce::String& xml) const
    {
        ASSERT_TRUE (Registry::setValue (juce::String (key) + "SoundBanksFolders", xml.replace ("$", root)));
    }

    /** A folder below `root`: the lists hold absolute paths, whose form differs between systems. */
    juce::File at (const char* path) const { return juce::File (root + path); }

    // Declared before `root`, which is set from it: members initialise in declaration order.
    testing::ScratchFolder scratch{ "folders" };
    const juce::String root = scratch.get().getFullPathName();
};
} // namespace

TEST (DecodeRegistryText, ReadsBothForms)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        juce::String expected;
    };
    // The Latin-1-only case has only zero high bytes, like the widened form, yet must come back as
    // é. The bytes 26 04 are the little-endian unit 0x0426, whose UTF-8 is the D0 A6 expected.
    // After a zero unit, the "y" is dropped.
    const Case cases[] = {
        { "UTF-16, Latin letters only", utf16 ("/home/a b"), "/home/a b" },
        { "UTF-8 bytes widened to 16 bits", widened ("/home/\xce\xa9mega"), utf8 ("/home/\xce\xa9mega") },
        { "UTF-16 with a non-Latin-1 character", utf16 (utf8 ("/home/\xce\xa9mega")), utf8 ("/home/\xce\xa9mega") },
        { "UTF-16 with Latin-1 characters only", utf16 (utf8 ("/home/Jos\xc3\xa9")), utf8 ("/home/Jos\xc3\xa9") },
        { "widened UTF-8 with a byte-order mark", widened ("\xef\xbb\xbf<a/>"), "<a/>" },
        { "UTF-16 without a terminator", juce::MemoryBlock ("x\0\x26\x04", 4), utf8 ("x\xd0\xa6") },
        { "UTF-16 cut at its terminator", juce::MemoryBlock ("x\0\x26\x04\0\0y\0", 8), utf8 ("x\xd0\xa6") },
        { "empty", juce::MemoryBlock(), "" },
    };
    for (const auto& c : cases)
    {
        // Names the failing case in the test output, since all cases share one EXPECT.
        SCOPED_TRACE (c.name);
        EXPECT_EQ (decodeRegistryText (c.bytes), c.expected);
    }
}

TEST_F (SoundBankFoldersTest, ReadsThePreferenceValueInEitherForm)
{
    std::vector<SoundBankFolder> folders;
    readSoundBankFolders (quenraPreferencesKey, folders);
    // With no value stored, the list stays empty.
    EXPECT_TRUE (folders.empty());

    // Any element name is read. " yes" and "T" count as recursive, while "0", "false" or no
    // attribute do not. A missing or relative path gives an empty File, with its flag still read.
    setFolders (quenraPreferencesKey,
                "<Folders><Folder path=\"$/sb/one\" recursive=\" yes\"/>"
                "<Other path=\"$/sb/two\" recursive=\"0\"/><X recursive=\"T\"/>"
                "<Y path=\"relative/path\" recursive=\"false\"/><Z path=\"$/sb/three\"/></Folders>");
    readSoundBankFolders (quenraPreferencesKey, folders);
    const std::vector<SoundBankFolder> expected{
        { at ("/sb/one"), true }, { at ("/sb/two"), false },   { juce::File(), true },
        { juce::File(), false },  { at ("/sb/three"), false },
    };
    EXPECT_EQ (folders, expected);

    // The other product stores the list as 8-bit text in 16-bit units, or as UTF-16.
    const auto omega = root + utf8 ("/sb/\xce\xa9");
    // Stored as a binary value, so the reader must detect the widened form rather than rely on the
    // value's type.
    ASSERT_TRUE (
        Registry::setBinaryValue (juce::String (kelvraPreferencesKey) + "SoundBanksFolders",
                                  widened (("<F><F path=\"" + omega + "\" recursive=\"1\"/></F>").toStdString())));
    std::vector<SoundBankFolder> eight;
    readSoundBankFolders (kelvraPreferencesKey, eight);
    EXPECT_EQ (eight, (std::vector<SoundBankFolder>{ { juce::File (omega), true } }));

    setFolders (kelvraPreferencesKey, "<F><F path=\"" + omega + "\" recursive=\"1\"/></F>");
    std::vector<SoundBankFolder> wide;
    readSoundBankFolders (kelvraPreferencesKey, wide);
    EXPECT_EQ (wide, eight);

    // The root element never closes; text that does not parse yields no folders at all.
    setFolders (kelvraPreferencesKey, "<F><F path=\"/x\"/>");
    std::vector<SoundBankFolder> broken;
    readSoundBankFolders (kelvraPreferencesKey, broken);
    EXPECT_TRUE (broken.empty());
}

TEST_F (SoundBankFoldersTest, MergesTheSecondProductsFoldersIntoTheFirst)
{
    const auto install = at ("/sb/install");
    setFolders (quenraPreferencesKey, "<F><F path=\"$/sb/a\"/><F path=\"$/sb/a\"/><F path=\"$/sb/install\"/>"
                                      "<F path=\"$/sb/b\" recursive=\"1\"/></F>");
    setFolders (kelvraPreferencesKey, "<F><F path=\"$/sb/a\" recursive=\"1\"/><F path=\"$/sb/b\"/>"
                                      "<F path=\"$/sb/c\"/><F path=\"$/sb/c\" recursive=\"1\"/></F>");

    const std::vector<SoundBankFolder> expected{
        { at ("/sb/a"), true },  // recursive in the second product only
        { at ("/sb/a"), false }, // the first product's entries are not merged
        { install, false },      // listed by the first product too: listed twice
        { at ("/sb/b"), true },  { install, false },
        { at ("/sb/c"), true }, // appended, then merged with its own second entry
    };
    // The first product's list comes first, then the install folder, then the second product's
    // folders not yet listed. A repeated path raises the recursive flag of its first entry: "a"
    // false becomes true, and "b" true stays true.
    EXPECT_EQ (getSoundBankFolders (install), expected);

    Registry::deleteKey (quenraPreferencesKey);
    Registry::deleteKey (kelvraPreferencesKey);
    // Without either value, only the install folder is searched, not recursively.
    EXPECT_EQ (getSoundBankFolders (install), (std::vector<SoundBankFolder>{ { install, false } }));
}

TEST_F (SoundBankFoldersTest, SearchFindsContainersInOrder)
{
    // A File shadowing the fixture's string `root`.
    const auto root = scratch.get();
    for (auto name : { "b.zyb", "A.ZYB", ".hidden.zyb", "notes.txt", "sub/c.zyb", "sub/deeper/d.Zyb", "other/e.zyb",
                       "\xce\xa9mega.zyb", "zyb", "a.zyb.txt" })
        testing::writeBytes (root.getChildFile (juce::CharPointer_UTF8 (name)), "x");
    // A folder whose name ends in ".zyb" must not be taken for a container.
    root.getChildFile ("folder.zyb").createDirectory();

    // Found files compared as one space-separated string of paths relative to the scratch folder.
    const auto names = [&] (const juce::Array<juce::File>& files) { return relativeNames (files, root); };

    // Names compare upper-cased byte by byte: a non-ASCII letter after every ASCII one.
    EXPECT_EQ (names (findSoundBankFiles ({ { root, false } })), utf8 (".hidden.zyb A.ZYB b.zyb \xce\xa9mega.zyb"));
    // Recursive results sort by relative path, so "other/e.zyb" falls between top-level names.
    // "zyb", "a.zyb.txt" and "notes.txt" never match, while ".Zyb" in any case does.
    EXPECT_EQ (names (findSoundBankFiles ({ { root, true } })),
               utf8 (".hidden.zyb A.ZYB b.zyb other/e.zyb sub/c.zyb sub/deeper/d.Zyb \xce\xa9mega.zyb"));
    // Each listed folder is searched in turn, so listing "sub" twice finds c.zyb twice. A missing
    // folder, a file and an empty File add nothing.
    EXPECT_EQ (names (findSoundBankFiles ({ { root.getChildFile ("sub"), false },
                                            { root.getChildFile ("sub"), false },
                                            { root.getChildFile ("missing"), true },
                                            { root.getChildFile ("notes.txt"), true },
                                            { juce::File(), true } })),
               "sub/c.zyb sub/c.zyb");
}

// A container in the middle of an install sits in a staging folder until it has been checked: no
// search lists it, recursive or not, and the staging folders themselves are found for removal.
TEST_F (SoundBankFoldersTest, StagingFoldersAreNeverSearchedButAreFound)
{
    const auto root = scratch.get();
    for (auto name : { "a.zyb", ".varno-staging/9-1/a.zyb", "sub/b.zyb", "sub/.varno-staging/9-2/b.zyb" })
        testing::writeBytes (root.getChildFile (name), "ZYB2");

    const auto relative = [&] (const juce::Array<juce::File>& files) { return relativeNames (files, root); };
    EXPECT_EQ (relative (findSoundBankFiles ({ { root, false } })), "a.zyb");
    EXPECT_EQ (relative (findSoundBankFiles ({ { root, true } })), "a.zyb sub/b.zyb");
    EXPECT_EQ (relative (findStagingFolders ({ { root, false } })), ".varno-staging");
    // Unlike the container search, the root listed twice still yields its staging folder once.
    EXPECT_EQ (relative (findStagingFolders ({ { root, true }, { root, false } })),
               ".varno-staging sub/.varno-staging");
}
} // namespace varno::installed
