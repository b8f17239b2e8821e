#include "platform/DefaultBrowser.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno::platform
{
namespace
{
/** A stand-in xdg-open first on PATH that appends each argument it gets to a file, one a line. */
struct RecordingOpener
{
    RecordingOpener()
    {
        auto script = bin.get().getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.getFullPathName() + "'; done\n", false, false, "\n");
        script.setExecutePermission (true);
        savedPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        setenv ("PATH", (bin.get().getFullPathName() + ":" + savedPath).toRawUTF8(), 1);
    }
    ~RecordingOpener() { setenv ("PATH", savedPath.toRawUTF8(), 1); }

    juce::StringArray waitForLines (int count)
    {
        juce::StringArray lines;
        for (int i = 0; i < 500 && lines.size() < count; ++i)
        {
            juce::Thread::sleep (10);
            lines = juce::StringArray::fromLines (log.loadFileAsString().trimEnd());
            lines.removeEmptyStrings();
        }
        return lines;
    }

    varno::testing::ScratchFolder bin { "bin" };
    juce::File log = bin.get().getSiblingFile ("opened.txt");
    juce::String savedPath;
};
} // namespace

TEST (DefaultBrowser, HandsTheAddressOverAsOneArgumentWithoutAShell)
{
    RecordingOpener opener;
    const auto marker = varno::testing::testHome().getChildFile ("tmp/ran");

    struct Case
    {
        juce::String given, opened;
    };
    const Case cases[] = {
        { "https://store.example/a b?x=1&y=2", "https://store.example/a b?x=1&y=2" },
        { "support@varno.example", "mailto:support@varno.example" },
        { "mailto:support@varno.example", "mailto:support@varno.example" },
        { "https://x/\"; touch '" + marker.getFullPathName() + "'; \"", "https://x/\"; touch '" + marker.getFullPathName() + "'; \"" },
        { "$(touch " + marker.getFullPathName() + ")", "$(touch " + marker.getFullPathName() + ")" },
        { "/bin/touch", "/bin/touch" }, // a program's path is an address like any other, never run
    };
    for (const auto& c : cases)
        ASSERT_TRUE (launchInDefaultBrowser (c.given)) << c.given;

    const auto opened = opener.waitForLines ((int) std::size (cases));
    ASSERT_EQ (opened.size(), (int) std::size (cases)) << opened.joinIntoString ("\n");
    for (const auto& c : cases)
        EXPECT_TRUE (opened.contains (c.opened)) << c.opened.toStdString();
    EXPECT_FALSE (marker.exists());

    EXPECT_FALSE (launchInDefaultBrowser ("  "));
}
} // namespace varno::platform
