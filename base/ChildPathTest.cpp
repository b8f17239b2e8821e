/*
 * Checks the child-path functions against a POSIX folder: each accepted name must map to the
 * expected path below it and also pass isSafeRelativeName, and each refused name must fail both.
 * Every table entry is wrapped in SCOPED_TRACE so a failing assertion names its input.
 */
#include "base/ChildPath.h"

#include <gtest/gtest.h>

namespace varno
{
namespace
{
const juce::File folder ("/srv/banks");

// Includes names that only look dangerous: "~" and "~root" stay literal components, "..a" is not
// "..", and a backslash is ordinary on Linux.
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
        { "..a", "/srv/banks/..a" },
        { "a\\b", "/srv/banks/a\\b" }, // a backslash is an ordinary character of a Linux name
        { ".hidden", "/srv/banks/.hidden" },
        { "a. b/ c", "/srv/banks/a. b/ c" },
        { u8"表だよ/新規テキスト.txt", u8"/srv/banks/表だよ/新規テキスト.txt" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // fromUTF8 makes the non-ASCII cases reach the functions as the intended characters.
        const auto child = childPath (folder, juce::String::fromUTF8 (c.name));
        ASSERT_TRUE (child.has_value());
        EXPECT_EQ (child->getFullPathName(), juce::String::fromUTF8 (c.path));
        EXPECT_TRUE (isSafeRelativeName (juce::String::fromUTF8 (c.name)));
    }
}

TEST (ChildPathTest, NamesThatCouldLeaveTheFolderAreRefused)
{
    // Each name breaks one rule: "a//b" and "a/" have an empty component, "/etc/passwd" and "//x"
    // start with a separator, and the rest hold "." or "..".
    for (const char* name :
         { "", ".", "..", "../x", "a/../../x", "a/..", "./a", "a/./b", "/etc/passwd", "//x", "a//b", "a/" })
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (childPath (folder, name).has_value());
        EXPECT_FALSE (isSafeRelativeName (name));
    }
}

// Names Windows cannot hold as files are refused on every system: archives and torrents made
// here reach Windows users. Their neighbours are plain names.
TEST (ChildPathTest, NamesWindowsCannotHoldAreRefusedEverywhere)
{
    // Traced examples: the stem of "nul .txt" is "nul ", which trimEnd turns into NUL; "com10"
    // passes because its stem has five characters, not four; "COM0" fails the 1 to 9 digit test;
    // U+00B9 and U+00B3 count as digits.
    const std::pair<const char*, bool> cases[] = {
        { "CON", false },
        { "con", false },
        { "Aux", false },
        { "prn", false },
        { "nul.txt", false },
        { "NUL.tar.gz", false },
        { "nul .txt", false },
        { "Strings/nul/a.wav", false },
        { "a/COM1", false },
        { "lpt9.log", false },
        { u8"COM\u00b9", false },
        { u8"lpt\u00b3.txt", false },
        { "a.", false },
        { "...", false },
        { "Strings./a.wav", false },
        { "a ", false },
        { "Strings /a.wav", false },
        { "C:x", false },
        { "a.zyb:stream", false },
        { "CONFIG.SYS", true },
        { "console", true },
        { "nul_", true },
        { "com10", true },
        { "COM0", true },
        { "lpt", true },
        { "xnul.txt", true },
        { "a.b", true },
    };
    for (const auto& [name, safe] : cases)
    {
        SCOPED_TRACE (name);
        const auto text = juce::String::fromUTF8 (name);
        EXPECT_EQ (childPath (folder, text).has_value(), safe);
        // With slashAndBackslash the verdicts are the same, as none of these names holds a
        // backslash.
        EXPECT_EQ (isSafeRelativeName (text, NameSeparators::slashAndBackslash), safe);
    }

    // A container's entries keep a final dot; nothing else Windows refuses.
    const std::pair<const char*, bool> containerCases[] = {
        { ".__manifest__.", true }, { "a.", true },   { "...", true },    { "nul.", false },
        { "a. ", false },           { "a:.", false }, { "COM3.", false },
    };
    // Keeping dots lifts only the final-dot rule: "nul." still has the device stem NUL, "a. " ends
    // in a space and "a:." holds a colon.
    for (const auto& [name, safe] : containerCases)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (childPath (folder, name, TrailingDots::kept).has_value(), safe);
        EXPECT_EQ (isSafeRelativeName (name, NameSeparators::system, TrailingDots::kept), safe);
    }
}

// A file name stands for one file directly inside the folder: any separator refuses it.
TEST (ChildPathTest, FileNamesHaveNoSeparators)
{
    // "a\\b" is refused as a file name even on Linux, where childPath alone accepts it, because
    // isSafeFileName rejects both separators.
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
            // An accepted file name gives the same file either way, since childFile ends in
            // childPath.
            EXPECT_EQ (childFile (folder, name), childPath (folder, name));
        }
    }
}

TEST (ChildPathTest, AFolderThatIsNotSetRefusesEverything)
{
    // A default juce::File is the unset folder, refused before the name is looked at.
    EXPECT_FALSE (childPath (juce::File(), "a").has_value());
}
} // namespace
} // namespace varno
