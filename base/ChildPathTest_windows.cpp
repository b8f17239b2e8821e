#include "base/ChildPath.h"

#include <gtest/gtest.h>

namespace varno
{
namespace
{
const juce::File folder ("C:\\Banks");

TEST (ChildPathTest, NamesInsideTheFolderMapBelowIt)
{
    const struct
    {
        const char* name;
        const char* path;
    } cases[] = {
        { "Felt Piano.zyb", "C:\\Banks\\Felt Piano.zyb" },
        { "Strings/Legato/a.wav", "C:\\Banks\\Strings\\Legato\\a.wav" },
        { "Strings\\Legato\\a.wav", "C:\\Banks\\Strings\\Legato\\a.wav" }, // the system's own separator
        { "~", "C:\\Banks\\~" },
        { "~/x", "C:\\Banks\\~\\x" },
        { u8"表だよ/新規テキスト.txt", u8"C:\\Banks\\表だよ\\新規テキスト.txt" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto child = childPath (folder, juce::String::fromUTF8 (c.name));
        ASSERT_TRUE (child.has_value());
        EXPECT_EQ (child->getFullPathName(), juce::String::fromUTF8 (c.path));
    }
}

TEST (ChildPathTest, NamesThatCouldLeaveTheFolderAreRefused)
{
    // Either separator counts, and a drive letter roots a name as surely as a leading separator.
    for (const char* name : { "", "..", "..\\x", "a\\..\\..\\x", "a/..\\..", ".\\a", "\\Windows", "\\\\server\\share",
                              "/x", "C:", "C:x", "C:\\Windows", "c:/x", "a\\\\b", "a\\",
                              "..." }) // Win32 drops a final dot: "..." would open the folder itself
    {
        SCOPED_TRACE (name);
        EXPECT_FALSE (childPath (folder, name).has_value());
        EXPECT_FALSE (isSafeRelativeName (name));
    }
}
} // namespace
} // namespace varno
