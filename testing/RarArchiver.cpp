/*
 * Starts rar as a child process with the arguments and reads all its output. A start failure or a
 * nonzero exit code becomes a gtest failure that carries the command line, the code and the
 * output.
 */
#include "testing/RarArchiver.h"

namespace varno::testing
{
::testing::AssertionResult runRar (const juce::StringArray& arguments)
{
    auto command = arguments;
    command.insert (0, "rar");
    juce::ChildProcess process;
    if (! process.start (command))
        return ::testing::AssertionFailure() << "cannot start rar (./tavik setup installs it)";
    const auto output = process.readAllProcessOutput();
    if (const auto code = process.getExitCode(); code != 0)
        return ::testing::AssertionFailure() << command.joinIntoString (" ") << " ended with " << code << "\n"
                                             << output;
    return ::testing::AssertionSuccess();
}
} // namespace varno::testing
