#include "platform/DefaultBrowser.h"

#include "testing/StandInOpener.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno::platform
{
TEST (DefaultBrowser, HandsTheAddressOverAsOneArgumentWithoutAShell)
{
    varno::testing::StandInOpener opener;
    const auto marker = varno::testing::testHome().getChildFile ("tmp/ran");

    struct Case
    {
        juce::String given, opened;
    };
    // The quoting case and the $(...) case would create the marker file if a shell interpreted
    // them. The plain path case checks that a program's path is passed on, not executed.
    const Case cases[] = {
        { "https://store.example/a b?x=1&y=2", "https://store.example/a b?x=1&y=2" },
        { "support@varno.example", "mailto:support@varno.example" },
        { "mailto:support@varno.example", "mailto:support@varno.example" },
        { "https://x/\"; touch '" + marker.getFullPathName() + "'; \"",
          "https://x/\"; touch '" + marker.getFullPathName() + "'; \"" },
        { "$(touch " + marker.getFullPathName() + ")", "$(touch " + marker.getFullPathName() + ")" },
        { "/bin/touch", "/bin/touch" }, // a program's path is an address like any other, never run
    };
    for (const auto& c : cases)
        ASSERT_TRUE (launchInDefaultBrowser (c.given)) << c.given;

    // Launches return without waiting for the opener, so the test waits for one recorded argument
    // per case before comparing.
    const auto opened = opener.waitForArguments ((int) std::size (cases));
    ASSERT_EQ (opened.size(), (int) std::size (cases)) << opened.joinIntoString ("\n");
    for (const auto& c : cases)
        EXPECT_TRUE (opened.contains (c.opened)) << c.opened.toStdString();
    // The marker stays absent only if no case was interpreted by a shell.
    EXPECT_FALSE (marker.exists());

    EXPECT_FALSE (launchInDefaultBrowser ("  "));
}
} // namespace varno::platform
