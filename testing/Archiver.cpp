/*
 * Starts rar as a child process with the arguments and reads all of its output before asking for
 * the exit code. A start failure or a nonzero exit becomes a gtest failure.
 */
#include "testing/Archiver.h"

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
    if (process.getExitCode() != 0)
        return ::testing::AssertionFailure() << command.joinIntoString (" ") << " failed: " << output;
    return ::testing::AssertionSuccess();
}
} // namespace varno::testing
