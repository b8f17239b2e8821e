/*
 * Windows tests of `commandLineFor` and `startProcess`, run against a copy of the test installer.
 * The fixture copies the installer into a scratch folder and sets TAVIK_TEST_RECORD to a record
 * file. As the expectations show, the program writes its own argv there: the file name and each
 * argument, each followed by "|", then a newline. TAVIK_TEST_EXIT sets the exit code it returns,
 * and TAVIK_TEST_GATE makes it wait until the named file exists.
 */
#include "platform/Process.h"
#include "testing/TestInstaller.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace varno::platform
{
namespace
{
class ProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every fixture test runs this copy, so an empty File stops the test before `startProcess`
        // is reached.
        ASSERT_NE (program, juce::File());
        testing::setInstallerVariable ("TAVIK_TEST_RECORD", record.getFullPathName());
    }

    void TearDown() override
    {
        // All four variables are cleared, so an exit code or gate set by one test cannot reach the
        // next.
        for (const auto* name : { "TAVIK_TEST_RECORD", "TAVIK_TEST_EXIT", "TAVIK_TEST_GATE", "TAVIK_TEST_RUN" })
            testing::setInstallerVariable (name, {});
    }

    testing::ScratchFolder scratch{ "process" };
    juce::File record = scratch / "record.txt";
    // The name holds spaces, parentheses and a non-ASCII letter, so the runs check both the quoted
    // program name and the wide path given to CreateProcessW.
    juce::File program = testing::copyOfTestInstaller (scratch / u8"Kelvra setup (x64) \u00e9.exe");
};
} // namespace

TEST (CommandLine, IsTheFileNameASpaceAndTheArgumentsQuotedForTheRuntime)
{
    const juce::File exe ("C:\\Some Folder\\setup.exe");
    // Each row pairs an argument list with the exact line expected; for example "C:\a b\" holds a
    // space and is quoted, and its final backslash is doubled so the closing quote is not read as
    // escaped.
    const struct
    {
        juce::StringArray arguments;
        const char* line;
    } cases[] = {
        { {}, "setup.exe " }, // with no arguments the line ends with the space
        { { "/VERYSILENT" }, "setup.exe /VERYSILENT" },
        { { "/DIR=C:\\a b", "x" }, "setup.exe \"/DIR=C:\\a b\" x" },
        { { "" }, "setup.exe \"\"" },
        { { "say \"hi\"" }, "setup.exe \"say \\\"hi\\\"\"" },
        { { "C:\\a b\\" }, "setup.exe \"C:\\a b\\\\\"" }, // a closing quote after backslashes
        { { "C:\\plain\\" }, "setup.exe C:\\plain\\" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        EXPECT_EQ (commandLineFor (exe, c.arguments), c.line);
    }
    // The folder is dropped, and a name with a space is quoted; with no arguments the line still
    // ends in a space.
    EXPECT_EQ (commandLineFor (juce::File ("C:\\Setups\\Kelvra setup.exe"), { "/VERYSILENT" }),
               "\"Kelvra setup.exe\" /VERYSILENT");
    EXPECT_EQ (commandLineFor (juce::File ("C:\\Setups\\Kelvra setup.exe"), {}), "\"Kelvra setup.exe\" ");
}

TEST_F (ProcessTest, TheProgramReadsBackEachArgumentAsItWasGiven)
{
    // These cover the quoting cases of the table above, plus non-ASCII text carried through the
    // UTF-16 buffer.
    const juce::StringArray arguments{ "/VERYSILENT", "/DIR=C:\\a b", "", "say \"hi\"", "C:\\a b\\", u8"\u8868\u3060" };
    juce::String error;
    int exitCode = -1;
    ASSERT_TRUE (startProcess (program, arguments, true, error, &exitCode)) << error;
    EXPECT_EQ (exitCode, 0);

    std::string expected = program.getFileName().toStdString() + "|";
    for (const auto& argument : arguments)
        expected += argument.toStdString() + "|";
    EXPECT_EQ (testing::readBytes (record), expected + "\n");
}

TEST_F (ProcessTest, ALineLongerThanMaxPathIsPassedWhole)
{
    // At 1000 characters the line exceeds MAX_PATH, so the buffer must be sized to the line.
    const auto longArgument = juce::String::repeatedString ("x", 1000);
    juce::String error;
    ASSERT_TRUE (startProcess (program, { "/VERYSILENT", longArgument }, true, error)) << error;
    EXPECT_EQ (testing::readBytes (record),
               program.getFileName().toStdString() + "|/VERYSILENT|" + longArgument.toStdString() + "|\n");
}

TEST_F (ProcessTest, WaitingGivesTheExitCode)
{
    for (const auto* code : { "0", "3", "259" })
    {
        SCOPED_TRACE (code);
        testing::setInstallerVariable ("TAVIK_TEST_EXIT", code);
        juce::String error;
        int exitCode = -1;
        ASSERT_TRUE (startProcess (program, {}, true, error, &exitCode)) << error;
        EXPECT_EQ (exitCode, juce::String (code).getIntValue());
    }
}

TEST_F (ProcessTest, WithoutWaitingTheCallReturnsWhileTheProgramRuns)
{
    // The record still missing right after the call shows it returned without waiting; the program
    // writes only once the gate exists.
    const auto gate = scratch / "gate";
    testing::setInstallerVariable ("TAVIK_TEST_GATE", gate.getFullPathName());
    juce::String error;
    ASSERT_TRUE (startProcess (program, { "/update" }, false, error)) << error;
    EXPECT_FALSE (record.exists());

    testing::writeBytes (gate, "go");
    EXPECT_TRUE (testing::runMessageLoopUntil (
        [&] { return testing::readBytes (record) == program.getFileName().toStdString() + "|/update|\n"; }, 20000));
}

TEST_F (ProcessTest, AProgramThatCannotStartGivesTheSystemsMessage)
{
    // A file named .exe whose content is text, so CreateProcessW rejects it.
    testing::writeBytes (scratch / "text.exe", "not a program");
    const struct
    {
        juce::File executable;
        const char* why;
    } cases[] = {
        { scratch / "missing.exe", "missing" },
        { testing::testHome(), "a folder" },
        { scratch / "text.exe", "not a program" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        juce::String error;
        EXPECT_FALSE (startProcess (c.executable, {}, true, error));
        EXPECT_TRUE (error.isNotEmpty());
    }
    // None of the cases ran a program, so nothing wrote the record.
    EXPECT_FALSE (record.exists());
}
} // namespace varno::platform
