#include "base/ChildPath.h"

#include <gtest/gtest.h>

namespace varno
{
namespace
{
const juce::File folder ("/srv/banks");

TEST (ChildPathTest, NamesInsideTheFolderMapBelowIt)
{
    const struct
    {
        const char* name;
        const char* path;
    } cases[] = {
        { "Felt Piano.zyb", "/srv/banks/Felt Piano.zyb" },
        { "Strings/Legato/a.wav", "/srv/banks/Strings/Legato/a.wav" },
        { "~", "/srv/banks/~" },
        { "~/.bashrc", "/srv/banks/~/.bashrc" },
        { "~root", "/srv/banks/~root" },
        { "a/~/b", "/srv/banks/a/~/b" },
        { "...", "/srv/banks/..." },
        { "..a", "/srv/banks/..a" },
        { "a\\b", "/srv/banks/a\\b" }, // a backslash and a colon are ordinary characters of a Linux name
        { "C:x", "/srv/banks/C:x" },
        { u8"表だよ/新規テキスト.txt", u8"/srv/banks/表だよ/新規テキスト.txt" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto child = childPath (folder, juce::String::fromUTF8 (c.name));
        ASSERT_TRUE (child.has_value());
        EXPECT_EQ (child->getFullPathName(), juce::String::fromUTF8 (c.path));
        EXPECT_TRUE (isSafeRelativeName (juce::String::fromUTF8 (c.name)));
    }
}

TEST (ChildPathTest, NamesThatCouldLeaveTheFolderAreRefused)
{
    for (const char* name :
         { "", ".", "..", "../x", "a/../../x", "a/..", "./a", "a/./b", "/etc/passwd", "//x", "a//b", "a/" })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (childPath (folder, name).has_value());
        EXPECT_FALSE (isSafeRelativeName (name));
    }
}

// A file name stands for one file directly inside the folder: any separator refuses it.
TEST (ChildPathTest, FileNamesHaveNoSeparators)
{
    const std::pair<const char*, bool> cases[] = {
        { "Strings.zyb", true }, { "~", true },   { "a b.rar", true }, { "a/b", false },
        { "a\\b", false },       { "..", false }, { "", false },       { "/x", false },
    };
    for (const auto& [name, safe] : cases)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (isSafeFileName (name), safe);
        EXPECT_EQ (childFile (folder, name).has_value(), safe);
        if (safe)
        {
            EXPECT_EQ (childFile (folder, name), childPath (folder, name));
        }
    }
}

TEST (ChildPathTest, AFolderThatIsNotSetRefusesEverything)
{
    EXPECT_FALSE (childPath (juce::File(), "a").has_value());
}
} // namespace
} // namespace varno
