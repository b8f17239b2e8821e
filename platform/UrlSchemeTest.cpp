/*
 * Checks the Linux URL-scheme registration. It covers the Exec line's quoting and escaping, and
 * the merge of the default-handler line into existing mimeapps.list text. End to end, xdg-mime
 * must name the entry and xdg-open must run the registered program with the address.
 */
#include "platform/SpecialFolders.h"
#include "platform/UrlScheme.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno::platform
{
TEST (UrlScheme, ExecLineQuotesAndEscapesThePath)
{
    EXPECT_EQ (desktopExecLine (juce::File ("/opt/tavik/varno-tavik")), "/opt/tavik/varno-tavik %u");
    EXPECT_EQ (desktopExecLine (juce::File ("/opt/Varno Tavik/varno-tavik")), "\"/opt/Varno Tavik/varno-tavik\" %u");
    // The path holds reserved characters, so it is quoted. $, ` and " each get a backslash, and
    // every backslash is then doubled, leaving two before each of them.
    EXPECT_EQ (desktopExecLine (juce::File ("/a/$x`\"b")), "\"/a/\\\\$x\\\\`\\\\\"b\" %u");
    // % is one of the reserved characters, so the path is quoted, and the % is doubled.
    EXPECT_EQ (desktopExecLine (juce::File ("/a/100%")), "\"/a/100%%\" %u");
}

TEST (UrlScheme, DefaultHandlerLineKeepsTheRestOfMimeapps)
{
    const juce::String type = "x-scheme-handler/varnotavik";
    struct Case
    {
        const char* name;
        juce::String before;
        juce::String after;
    };
    // The cases are: no file, a file with only another group, an existing line to replace, and an
    // insertion before the blank line that precedes the next group.
    const Case cases[] = {
        { "empty", "", "[Default Applications]\nx-scheme-handler/varnotavik=varnotavik.desktop\n" },
        { "other group", "[Added Associations]\ntext/plain=ed.desktop\n",
          "[Added Associations]\ntext/plain=ed.desktop\n\n[Default "
          "Applications]\nx-scheme-handler/varnotavik=varnotavik.desktop\n" },
        { "replaced", "[Default Applications]\nx-scheme-handler/varnotavik=old.desktop\ntext/html=web.desktop\n",
          "[Default Applications]\nx-scheme-handler/varnotavik=varnotavik.desktop\ntext/html=web.desktop\n" },
        { "added to group", "[Default Applications]\ntext/html=web.desktop\n\n[Other]\na=b\n",
          "[Default "
          "Applications]\ntext/html=web.desktop\nx-scheme-handler/varnotavik=varnotavik.desktop\n\n[Other]\na=b\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (withDefaultHandler (c.before, type, "varnotavik.desktop"), c.after);
    }
}

// xdg-open finds our entry through mimeapps.list and runs the registered program with the address.
TEST (UrlScheme, XdgOpenStartsTheRegisteredProgramWithTheAddress)
{
    // Without a display xdg-open only tries text-mode browsers.
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "needs an X display: run the tests through ./tavik test";
    testing::ScratchFolder folder ("scheme");
    const auto record = folder / "arguments.txt";
    const auto program = folder / "fake-app";
    // The fake program writes each argument on its own line to the record file, so the record
    // shows exactly what xdg-open passed it.
    testing::writeBytes (program,
                         "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.getFullPathName().toStdString() + "'\n");
    program.setExecutePermission (true);

    ASSERT_TRUE (registerUrlScheme ("varnotavik", "Varno Tavik", program));
    // The second call finds mimeapps.list unchanged and skips writing it, but must still return
    // true.
    ASSERT_TRUE (registerUrlScheme ("varnotavik", "Varno Tavik", program)) << "registering again is harmless";
    // The exact text expects our group alone, so the test home must start without a mimeapps.list
    // of its own.
    EXPECT_EQ (applicationDataFolder().getChildFile ("mimeapps.list").loadFileAsString(),
               "[Default Applications]\nx-scheme-handler/varnotavik=varnotavik.desktop\n");

    juce::ChildProcess query;
    ASSERT_TRUE (query.start (juce::StringArray{ "xdg-mime", "query", "default", "x-scheme-handler/varnotavik" }));
    // xdg-mime reads the same mimeapps.list, which confirms the file was written where the desktop
    // tools look.
    EXPECT_EQ (query.readAllProcessOutput().trim(), "varnotavik.desktop");

    juce::ChildProcess open;
    ASSERT_TRUE (open.start (juce::StringArray{ "xdg-open", "varnotavik://library/sounds" }));
    open.waitForProcessToFinish (10000);
    // The record file is waited for rather than read right after xdg-open ends, so a program still
    // running at that point also counts.
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return record.existsAsFile(); }, 10000));
    EXPECT_EQ (record.loadFileAsString(), "varnotavik://library/sounds\n");
}
} // namespace varno::platform
