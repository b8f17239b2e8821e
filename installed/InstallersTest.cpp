/*
 * Tests the installer helpers with shell scripts that append their file name and arguments to a
 * record file. It covers a script name with shell syntax, a quoted group and a long argument, a
 * launch that must return before a gated script ends, the error messages for programs that cannot
 * start, and the uninstall search through registry entries. Those entries are added in both
 * Uninstall key paths and deleted after each test.
 */
#include "installed/Installers.h"
#include "installed/UninstallEntries.h"
#include "platform/Registry.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno::installed
{
using platform::Registry;
using platform::RegistryView;

namespace
{
/** A script that appends its file name and arguments, one line per run, to `record`. When `gate` is
    given, it first waits (up to 20 s) for that file to exist. */
juce::File writeRecordingScript (const juce::File& script, const juce::File& record, const juce::File& gate = {})
{
    std::string text = "#!/bin/sh\n";
    // The script polls for the gate up to 200 times, 0.1 s apart.
    if (gate != juce::File())
        text += "i=0; while [ ! -e '" + gate.getFullPathName().toStdString()
                + "' ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done\n";
    // printf prints the script's base name and each argument, each followed by "|", and echo ends
    // the line, e.g. setup.sh|/VERYSILENT|.
    text += "printf '%s|' \"$(basename \"$0\")\" \"$@\" >> '" + record.getFullPathName().toStdString() + "'\necho >> '"
            + record.getFullPathName().toStdString() + "'\n";
    testing::writeBytes (script, text);
    script.setExecutePermission (true);
    return script;
}

// Returns the runtime_error's message, or a marker when nothing was thrown, so a mismatch shows in
// EXPECT_EQ; other exception types propagate.
std::string expectThrow (const std::function<void()>& action)
{
    try
    {
        action();
    }
    catch (const std::runtime_error& error)
    {
        return error.what();
    }
    return "(nothing thrown)";
}

class InstallersTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Whole Uninstall keys are deleted in both views, so entries never carry over into the
        // next test.
        for (const auto& keyPath : uninstallKeyPaths)
            Registry::deleteKey (juce::String ("HKEY_LOCAL_MACHINE\\") + keyPath.path, keyPath.view);
    }

    static void addEntry (const UninstallKeyPath& keyPath, const juce::String& entry, const juce::String& publisher,
                          const juce::String& uninstallString)
    {
        // The key ends with a backslash, so appending a value name sets that value on the entry's
        // key.
        const auto key = juce::String ("HKEY_LOCAL_MACHINE\\") + keyPath.path + "\\" + entry + "\\";
        ASSERT_TRUE (Registry::setValue (key + "Publisher", publisher, keyPath.view));
        ASSERT_TRUE (Registry::setValue (key + "UninstallString", uninstallString, keyPath.view));
    }

    testing::ScratchFolder scratch{ "installers" };
    juce::File record = scratch / "record.txt";
};
} // namespace

TEST_F (InstallersTest, RunsInstallersWithTheirFileNameAndSwitch)
{
    // A name a shell would act on: nothing here is interpreted.
    const auto installer = writeRecordingScript (scratch / "Kelvra setup $(touch pwned); x.sh", record);

    runInstaller (installer, true);
    runInstaller (installer, false);
    // The whole name arrives as argv[0], and a run that is not silent adds no argument.
    EXPECT_EQ (testing::readBytes (record),
               "Kelvra setup $(touch pwned); x.sh|/VERYSILENT|\nKelvra setup $(touch pwned); x.sh|\n");
    // This file could only exist if a shell had run the $(touch pwned) in the name.
    EXPECT_FALSE ((scratch / "pwned").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("pwned").exists());
}

TEST_F (InstallersTest, PassesALongCommandLineWhole)
{
    const auto installer = writeRecordingScript (scratch / "setup.sh", record);
    const auto longArgument = juce::String::repeatedString ("x", 400);
    juce::String error;
    // The quoted group arrives as one argument without its quotes, and the 400-character argument
    // arrives whole.
    ASSERT_TRUE (executeProcess (installer, "/VERYSILENT \"/DIR=/a b\" " + longArgument, error, true)) << error;
    EXPECT_EQ (testing::readBytes (record), "setup.sh|/VERYSILENT|/DIR=/a b|" + longArgument.toStdString() + "|\n");
}

TEST_F (InstallersTest, LaunchReturnsBeforeTheInstallerEnds)
{
    const auto gate = scratch / "go";
    const auto installer = writeRecordingScript (scratch / "update.sh", record, gate);

    launchInstaller (installer);
    // The script writes only after the gate exists, so an empty record shows launchInstaller
    // returned without waiting.
    EXPECT_FALSE (record.exists()); // still waiting for the gate, so the launch did not wait
    testing::writeBytes (gate, "go");
    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return testing::readBytes (record) == "update.sh|\n"; }))
        << testing::readBytes (record);
}

TEST_F (InstallersTest, ReportsWhyAnInstallerCannotRun)
{
    const auto missing = scratch / "missing.exe";
    const auto notExecutable = scratch / "plain.sh";
    testing::writeBytes (notExecutable, "#!/bin/sh\nexit 0\n");
    const auto noFormat = scratch / "noformat";
    testing::writeBytes (noFormat, "\x01\x02\x03 not a program");
    noFormat.setExecutePermission (true);

    struct Case
    {
        juce::File installer;
        std::string expected;
    };
    // A folder fails the file check like a missing file; a script without the execute bit and
    // bytes that are no program give the system's own messages.
    const Case cases[] = {
        { missing, "INSTALL: Exe Error: File " + missing.getFullPathName().toStdString() + " do not exists" },
        { scratch.get(),
          "INSTALL: Exe Error: File " + scratch.get().getFullPathName().toStdString() + " do not exists" },
        { notExecutable, "INSTALL: Exe Error: Permission denied" },
        { noFormat, "INSTALL: Exe Error: Exec format error" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.installer.getFullPathName());
        EXPECT_EQ (expectThrow ([&] { runInstaller (c.installer, true); }), c.expected);
        // launchInstaller reports the same errors at once rather than after the process runs.
        EXPECT_EQ (expectThrow ([&] { launchInstaller (c.installer); }), c.expected);
    }

    // An installer that fails still counts as run.
    testing::writeBytes (notExecutable, "#!/bin/sh\nexit 3\n");
    notExecutable.setExecutePermission (true);
    // Exit status 3 raises nothing, since the exit status is never examined.
    EXPECT_NO_THROW (runInstaller (notExecutable, true));
}

TEST_F (InstallersTest, UninstallsTheFirstMatchingEntryOfEachView)
{
    const auto& view32 = uninstallKeyPaths[0];
    const auto& view64 = uninstallKeyPaths[1];
    const auto u32 = writeRecordingScript (scratch / "unins32.sh", record);
    const auto u64 = writeRecordingScript (scratch / "unins 64.sh", record);
    const auto other = writeRecordingScript (scratch / "other.sh", record);

    // The quoted path checks that unquoteUninstallString strips double quotes.
    addEntry (view32, "Kelvra_is1", "Varno", "\"" + u32.getFullPathName() + "\"");
    addEntry (view32, "Kelvra_is2", "VARNO", other.getFullPathName()); // matches too, but comes second
    // The expected record shows other.sh never runs: this entry does not match, while "Kelvra"
    // with publisher varno and a single-quoted path does.
    addEntry (view64, "Kel vra Expansion", "Varno Audio", other.getFullPathName());
    addEntry (view64, "Kelvra", "varno", "'" + u64.getFullPathName() + "'");
    addEntry (view64, "Quenra", "Varno", other.getFullPathName());

    uninstallApplication ("Kel\"vra'");
    // One run per key path, in the order of uninstallKeyPaths.
    EXPECT_EQ (testing::readBytes (record), "unins32.sh|/VERYSILENT|\nunins 64.sh|/VERYSILENT|\n");

    // No entry of the maker: nothing runs and nothing is thrown.
    record.deleteFile();
    // An entry with an empty publisher does not count as the maker's.
    addEntry (view64, "Orvana", "", other.getFullPathName());
    EXPECT_NO_THROW (uninstallApplication ("Orvana"));
    EXPECT_NO_THROW (uninstallApplication ("Nothing Like It"));
    EXPECT_FALSE (record.exists());

    // An UninstallString that carries arguments names no file.
    addEntry (view64, "Quenra", "Varno", "\"" + u64.getFullPathName() + "\" /LOG");
    EXPECT_EQ (expectThrow ([] { uninstallApplication ("Quenra"); }),
               "UNINSTALL: Exe Error: File " + u64.getFullPathName().toStdString() + "\" /LOG do not exists");
}

TEST_F (InstallersTest, ALongEntryNameEndsTheSearchOfItsKeyPath)
{
    const auto& view64 = uninstallKeyPaths[1];
    const auto uninstaller = writeRecordingScript (scratch / "unins.sh", record);
    addEntry (view64, "Kelvra_is1", "Varno", uninstaller.getFullPathName());

    // A 259-character entry name still lets the search reach Kelvra_is1.
    addEntry (view64, "A" + juce::String::repeatedString ("a", 258), "Other", "x");
    uninstallApplication ("Kelvra");
    EXPECT_EQ (testing::readBytes (record), "unins.sh|/VERYSILENT|\n");

    // The record is deleted so the next check sees only new runs.
    record.deleteFile();
    // With one character more, the uninstaller of this key path no longer runs.
    addEntry (view64, "A" + juce::String::repeatedString ("a", 259), "Other", "x"); // 260 characters
    uninstallApplication ("Kelvra");
    EXPECT_FALSE (record.exists());
}
} // namespace varno::installed
