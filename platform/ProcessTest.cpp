/*
 * Tests `startProcess` with shell scripts written into a scratch folder. The probe reads Linux's
 * /proc to report session leadership, standard input, whether a descriptor leaked, and the
 * arguments as received. The second test checks exit statuses, a death by signal, and the error
 * texts for a missing file and a file that is not executable.
 */
#include "platform/Process.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace varno::platform
{
namespace
{
juce::File writeScript (const juce::File& file, const std::string& body)
{
    // The shebang and the execute bit let posix_spawn run the script directly, with no shell in
    // between.
    testing::writeBytes (file, "#!/bin/sh\n" + body);
    file.setExecutePermission (true);
    return file;
}
} // namespace

TEST (Process, RunsDetachedFromTheCallersSessionAndDescriptors)
{
    testing::ScratchFolder scratch ("process");
    const auto out = scratch / "out.txt";
    // A descriptor this process leaves open across exec: the started program must not get it.
    const int leaked = ::open ("/dev/null", O_RDONLY);
    // It must be 3 or above, where the child closes every descriptor.
    ASSERT_GE (leaked, 3);

    // Field 6 of /proc/$$/stat is the session id, which equals the pid only for a session leader.
    // Each argument is printed followed by "|".
    const auto probe =
        writeScript (scratch / "probe.sh", "exec > '" + out.getFullPathName().toStdString()
                                               + "'\n"
                                                 "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
                                                 "[ \"$sid\" = \"$$\" ] && echo leader || echo \"not leader: $sid\"\n"
                                                 "readlink /proc/$$/fd/0\n"
                                                 "[ -e /proc/$$/fd/"
                                               + std::to_string (leaked)
                                               + " ] && echo inherited || echo closed\n"
                                                 "printf '%s|' \"$@\"; echo\n");
    juce::String error;
    int exitCode = -1;
    // A space, "$HOME", quotes and an empty string all reach the script literally, because no
    // shell parses them.
    ASSERT_TRUE (startProcess (probe, { "a b", "$HOME", "'\"", "" }, true, error, &exitCode)) << error;
    ::close (leaked);
    EXPECT_EQ (exitCode, 0);
    // The empty last argument prints as an empty field, which gives the double "||" at the end.
    EXPECT_EQ (testing::readBytes (out), "leader\n/dev/null\nclosed\na b|$HOME|'\"||\n");
}

TEST (Process, ReportsExitStatusAndStartFailures)
{
    testing::ScratchFolder scratch ("process");
    struct Case
    {
        const char* body;
        int exitCode;
    };
    const Case cases[] = {
        { "exit 0\n", 0 },
        { "exit 7\n", 7 },
        { "kill -TERM $$\n", 128 + 15 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        juce::String error;
        int exitCode = -1;
        // Every case rewrites the same s.sh; waiting ensures the previous run has ended before the
        // file is overwritten.
        ASSERT_TRUE (startProcess (writeScript (scratch / "s.sh", c.body), {}, true, error, &exitCode));
        EXPECT_EQ (exitCode, c.exitCode);
    }

    juce::String error;
    EXPECT_FALSE (startProcess (scratch / "missing", {}, true, error));
    EXPECT_EQ (error, "No such file or directory");
    const auto plain = scratch / "plain";
    testing::writeBytes (plain, "#!/bin/sh\n");
    // The file has no execute bit, so the start fails with EACCES, which is reported even though
    // `wait` is false.
    EXPECT_FALSE (startProcess (plain, {}, false, error));
    EXPECT_EQ (error, "Permission denied");
}
} // namespace varno::platform
