/*
 * Checks that the Windows registration writes its four values under the user's classes key,
 * replaces a stale command, and succeeds again when repeated. The key is deleted at the end.
 */
#include "platform/Registry.h"
#include "platform/UrlScheme.h"

#include <gtest/gtest.h>

namespace varno::platform
{
TEST (UrlScheme, WritesTheFourValuesUnderTheUsersClassesEveryTime)
{
    const juce::String scheme ("varnotaviktest");
    const auto key = "HKEY_CURRENT_USER\\Software\\Classes\\" + scheme + "\\";
    const juce::File executable ("C:\\Program Files\\Varno Tavik\\Varno Tavik.exe");

    // A stale command is planted first, to show that registration overwrites existing values
    // instead of keeping them.
    Registry::setValue (key + "shell\\open\\command\\", "stale");
    ASSERT_TRUE (registerUrlScheme (scheme, "Varno Tavik", executable));
    ASSERT_TRUE (registerUrlScheme (scheme, "Varno Tavik", executable));

    const struct
    {
        const char* value;
        const char* expected;
    } cases[] = {
        { "URL Protocol", "" },
        { "Content Type", "application/x-varnotaviktest" },
        { "DefaultIcon\\", "\"C:\\Program Files\\Varno Tavik\\Varno Tavik.exe\",1" },
        { "shell\\open\\command\\", "\"C:\\Program Files\\Varno Tavik\\Varno Tavik.exe\" %1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        EXPECT_TRUE (Registry::valueExists (key + c.value));
        // A name ending in a backslash names a key's default value; without one it names a value
        // in the scheme's own key.
        EXPECT_EQ (Registry::getValue (key + c.value, "<missing>"), c.expected);
    }

    // Removing the scheme's key leaves no test registration behind for later runs.
    EXPECT_TRUE (Registry::deleteKey (key));
}
} // namespace varno::platform
