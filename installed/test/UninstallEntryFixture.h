#pragma once

// Windows build: a fixture for tests against the system's Uninstall keys. Entries are written with
// the system's reg.exe, as installers write them, and every entry a test names is removed again in
// both views; nothing else of the keys is touched.

#include "installed/UninstallEntries.h"
#include "platform/Process.h"
#include "platform/Registry.h"
#include "testing/TestInstaller.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno::installed::test
{
class UninstallEntryFixture : public ::testing::Test
{
protected:
    void SetUp() override { testing::setInstallerVariable ("TAVIK_TEST_RECORD", record.getFullPathName()); }

    void TearDown() override
    {
        for (const auto* name : { "TAVIK_TEST_RECORD", "TAVIK_TEST_EXIT", "TAVIK_TEST_GATE", "TAVIK_TEST_RUN" })
            testing::setInstallerVariable (name, {});
        for (const auto& entry : entries)
            for (const auto& keyPath : uninstallKeyPaths)
                platform::Registry::deleteKey (entryKey (keyPath, entry), keyPath.view);
    }

    static juce::String entryKey (const UninstallKeyPath& keyPath, const juce::String& entry)
    {
        return juce::String ("HKEY_LOCAL_MACHINE\\") + keyPath.path + "\\" + entry;
    }

    /** The reg.exe command line that sets one value of an entry, in the key path's view. */
    juce::String regAddLine (const UninstallKeyPath& keyPath, const juce::String& entry, const juce::String& value,
                             const juce::String& data)
    {
        entries.addIfNotAlreadyThere (entry);
        const auto view = keyPath.view == platform::RegistryView::view32 ? "/reg:32" : "/reg:64";
        return platform::commandLineFor (juce::File ("C:\\reg.exe"),
                                         { "add", entryKey (keyPath, entry), "/v", value, "/d", data, "/f", view });
    }

    /** Runs reg.exe lines one after the other, as the stand-in installer does. */
    static void runLines (const juce::StringArray& lines)
    {
        for (const auto& line : lines)
        {
            juce::ChildProcess process;
            ASSERT_TRUE (process.start (line, 0)) << line; // found on the system's search path
            ASSERT_TRUE (process.waitForProcessToFinish (30000)) << line;
            ASSERT_EQ (process.getExitCode(), 0u) << line;
        }
    }

    /** Writes an entry with its publisher, and its DisplayVersion and UninstallString unless null. */
    void addEntry (const UninstallKeyPath& keyPath, const juce::String& entry, const juce::String& publisher,
                   const char* displayVersion, const juce::String& uninstallString = {})
    {
        juce::StringArray lines{ regAddLine (keyPath, entry, "Publisher", publisher) };
        if (displayVersion != nullptr)
            lines.add (regAddLine (keyPath, entry, "DisplayVersion", displayVersion));
        if (uninstallString.isNotEmpty())
            lines.add (regAddLine (keyPath, entry, "UninstallString", uninstallString));
        runLines (lines);
    }

    testing::ScratchFolder scratch{ "installers" };
    juce::File record = scratch / "record.txt";
    juce::StringArray entries; // every entry the test wrote, removed in TearDown
};
} // namespace varno::installed::test
