/*
 * Tests on Windows that installers and uninstallers are started with their exact file name and
 * switch, that registry uninstall entries are found, read and removed, and that failures surface
 * as runtime errors with an INSTALL or UNINSTALL prefix. Each test copies the fixture's test
 * program into the scratch folder. That program appends one line to the fixture's record file: its
 * file name, then each argument, each followed by '|'. It also acts on variables set through
 * setInstallerVariable, such as command lines to run, a gate file to wait on, or an exit code.
 * uninstallKeyPaths gives the 32-bit view at index 0 and the 64-bit view at index 1.
 */
#include "installed/ApplicationDiscovery.h"
#include "installed/Installers.h"
#include "installed/test/UninstallEntryFixture.h"

namespace varno::installed
{
namespace
{
// Returns the message of a std::runtime_error thrown by action, so tests can compare the full
// text; other exception types propagate, and a normal return gives a marker text that none of
// these tests expect.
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

using InstallersTest = test::UninstallEntryFixture;

// Passes a single product named name through readInstalledVersions, which works on a list, and
// returns its version, or nullopt when the product is not marked installed.
std::optional<juce::String> installedVersion (const juce::String& name)
{
    SoftwareProduct product;
    product.name = name;
    std::vector<SoftwareProduct> products{ product };
    readInstalledVersions (products);
    if (! products[0].installed)
        return std::nullopt;
    return products[0].installedVersion;
}
} // namespace

TEST_F (InstallersTest, AnInstallerThatRegistersItselfIsFoundAndUninstalledAgain)
{
    const auto& view32 = uninstallKeyPaths[0];
    // Spaces, '&' and parentheses in the name show that the installer is started without a shell
    // splitting or interpreting it.
    const auto installer = testing::copyOfTestInstaller (scratch / "Kelvra setup & more (x64).exe");
    const auto uninstaller = testing::copyOfTestInstaller (scratch / "Program Files/Kelvra/unins000.exe");
    ASSERT_NE (installer, juce::File());
    ASSERT_NE (uninstaller, juce::File());

    // When run, the installer writes three values under Kelvra_is1 in the 32-bit view: a
    // publisher, a version and an UninstallString holding the quoted uninstaller path.
    testing::setInstallerVariable ("TAVIK_TEST_RUN",
                                   juce::StringArray{ regAddLine (view32, "Kelvra_is1", "Publisher", "Varno"),
                                                      regAddLine (view32, "Kelvra_is1", "DisplayVersion", "2.1.0"),
                                                      regAddLine (view32, "Kelvra_is1", "UninstallString",
                                                                  uninstaller.getFullPathName().quoted()) }
                                       .joinIntoString ("\n"));
    // Nothing is installed before the run, so the version found afterwards must come from the
    // installer's entry.
    EXPECT_FALSE (installedVersion ("Kelvra"));
    runInstaller (installer, true);
    // runInstaller with true adds /VERYSILENT, and the record shows the name and the switch as the
    // program received them.
    EXPECT_EQ (testing::readBytes (record), "Kelvra setup & more (x64).exe|/VERYSILENT|\n");
    EXPECT_EQ (installedVersion ("Kelvra"), juce::String ("2.1.0"));

    // The uninstaller removes the entry it finds under its own name.
    testing::setInstallerVariable (
        "TAVIK_TEST_RUN", platform::commandLineFor (juce::File ("C:\\reg.exe"),
                                                    { "delete", entryKey (view32, "Kelvra_is1"), "/f", "/reg:32" }));
    // Cleared so that the next check sees only the uninstaller's line.
    record.deleteFile();
    // Finds the entry by name and runs its quoted UninstallString with /VERYSILENT; that run
    // deletes the entry through reg.exe in the 32-bit view.
    uninstallApplication ("Kelvra");
    EXPECT_EQ (testing::readBytes (record), "unins000.exe|/VERYSILENT|\n");
    EXPECT_FALSE (installedVersion ("Kelvra"));
}

TEST_F (InstallersTest, RunsInstallersWithTheirFileNameAndSwitch)
{
    // A command shell would expand '%PATH%' and split at '& echo x'; the recorded name shows both
    // reach the installer unchanged.
    const auto installer = testing::copyOfTestInstaller (scratch / "Kelvra setup %PATH% & echo x.exe");
    runInstaller (installer, true);
    // With false no switch is passed, so the second line holds the name alone.
    runInstaller (installer, false);
    EXPECT_EQ (testing::readBytes (record),
               "Kelvra setup %PATH% & echo x.exe|/VERYSILENT|\nKelvra setup %PATH% & echo x.exe|\n");
}

TEST_F (InstallersTest, LaunchReturnsBeforeTheInstallerEnds)
{
    const auto gate = scratch / "gate";
    const auto installer = testing::copyOfTestInstaller (scratch / "update.exe");
    // The test program waits until this gate file exists before it writes its record line.
    testing::setInstallerVariable ("TAVIK_TEST_GATE", gate.getFullPathName());

    launchInstaller (installer);
    // launchInstaller has returned while the program still waits on the gate, so nothing is
    // recorded yet.
    EXPECT_FALSE (record.exists());
    testing::writeBytes (gate, "go");
    // Opening the gate lets the program finish; the message loop runs until its line appears, up
    // to the 20000 limit.
    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return testing::readBytes (record) == "update.exe|\n"; }, 20000))
        << testing::readBytes (record);
}

TEST_F (InstallersTest, ReportsWhyAnInstallerCannotRun)
{
    const auto missing = scratch / "missing.exe";
    const auto notAProgram = scratch / "text.exe";
    testing::writeBytes (notAProgram, "not a program");

    // A missing file and a folder (scratch itself) give the same message, from runInstaller and
    // from launchInstaller alike.
    for (const auto& installer : { missing, scratch.get() })
    {
        SCOPED_TRACE (installer.getFullPathName());
        const auto expected =
            "INSTALL: Exe Error: File " + installer.getFullPathName().toStdString() + " do not exists";
        EXPECT_EQ (expectThrow ([&] { runInstaller (installer, true); }), expected);
        EXPECT_EQ (expectThrow ([&] { launchInstaller (installer); }), expected);
    }

    // The system's own message for a file that is no program.
    juce::String systemText;
    // executeProcess fails here and fills systemText with the system's message; runInstaller must
    // throw exactly that text after its prefix.
    EXPECT_FALSE (executeProcess (notAProgram, {}, systemText, true));
    EXPECT_TRUE (systemText.isNotEmpty());
    EXPECT_EQ (expectThrow ([&] { runInstaller (notAProgram, true); }),
               "INSTALL: Exe Error: " + systemText.toStdString());

    // An installer that fails still counts as run.
    testing::setInstallerVariable ("TAVIK_TEST_EXIT", "3");
    EXPECT_NO_THROW (runInstaller (testing::copyOfTestInstaller (scratch / "failing.exe"), true));
}

TEST_F (InstallersTest, UninstallsTheFirstMatchingEntryOfEachView)
{
    const auto& view32 = uninstallKeyPaths[0];
    const auto& view64 = uninstallKeyPaths[1];
    const auto u32 = testing::copyOfTestInstaller (scratch / "unins32.exe");
    const auto u64 = testing::copyOfTestInstaller (scratch / "unins 64.exe");
    const auto other = testing::copyOfTestInstaller (scratch / "other.exe");

    // The first Kelvra entry in the 32-bit view names the quoted u32; the name passed below
    // carries quote characters, yet Kelvra_is1 and Kelvra still match.
    addEntry (view32, "Kelvra_is1", "Varno", "1.0", u32.getFullPathName().quoted());
    addEntry (view32, "Kelvra_is2", "VARNO", "1.0", other.getFullPathName()); // matches too, but comes second
    addEntry (view64, "Kel vra Expansion", "Varno Audio", "1.0", other.getFullPathName());
    addEntry (view64, "Kelvra", "varno", "1.0", "'" + u64.getFullPathName() + "'");
    addEntry (view64, "Quenra", "Varno", "1.0", other.getFullPathName());

    uninstallApplication ("Kel\"vra'");
    // One line per view, 32-bit first: Kelvra_is2, Kel vra Expansion and Quenra point at other.exe
    // and are never run.
    EXPECT_EQ (testing::readBytes (record), "unins32.exe|/VERYSILENT|\nunins 64.exe|/VERYSILENT|\n");

    record.deleteFile();
    // No matching entry is no error and runs nothing.
    EXPECT_NO_THROW (uninstallApplication ("Nothing Like It"));
    EXPECT_FALSE (record.exists());

    // An UninstallString that carries arguments names no file.
    // (The toolkit's file names take "\\" for "/" on Windows.)
    addEntry (view64, "Quenra", "Varno", "1.0", u64.getFullPathName().quoted() + " /LOG");
    // The whole UninstallString, arguments included, is taken as one path, so the message shows
    // the quote and '\\LOG' after the file name.
    EXPECT_EQ (expectThrow ([] { uninstallApplication ("Quenra"); }),
               "UNINSTALL: Exe Error: File " + u64.getFullPathName().toStdString() + "\" \\LOG do not exists");
}
} // namespace varno::installed
