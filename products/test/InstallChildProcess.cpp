/*
 * Runs one install session as a separate POSIX process so a test can catch it after it stops
 * itself and then kill it. start spawns the child with the scratch folder, stop stage, product
 * JSON and an optional "torrent" word, and sends its stdout and stderr to one truncated output
 * file. waitUntilStopped polls the child every 10 ms, for at most 6000 polls, until it reports a
 * stop, exits, or the caller's condition holds. kill and the destructor send SIGKILL and reap the
 * child; a reaped or never-started child is kept as -1 so they do nothing.
 */
#include "products/test/InstallChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace varno::products::testing
{
InstallChildProcess::InstallChildProcess (const juce::File& scratchFolder)
    : scratch (scratchFolder), output (scratchFolder.getChildFile ("child-output.txt"))
{}

InstallChildProcess::~InstallChildProcess()
{
    kill();
}

void InstallChildProcess::start (const char* stopAt, const juce::String& product, bool overBitTorrent)
{
    // posix_spawn takes non-const char* arguments, so the program path is kept in a string whose
    // buffer can be passed with data().
    static std::string program = PRODUCTS_INSTALL_CHILD;
    std::string folder = scratch.getFullPathName().toStdString(), stage = stopAt, json = product.toStdString(),
                torrent = "torrent";
    // The pointers point into these local strings, which must outlive the posix_spawn call below;
    // the array ends with a null entry.
    std::vector<char*> argv{ program.data(), folder.data(), stage.data(), json.data() };
    if (overBitTorrent)
        argv.push_back (torrent.data());
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // In the child, fd 1 is opened on the output file, truncated, so each start begins with an
    // empty log.
    posix_spawn_file_actions_addopen (&actions, 1, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC,
                                      0644);
    // stderr becomes a copy of that fd, so both streams go to the same file in the order they are
    // written.
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);
    pid_t started = -1;
    const auto failed = posix_spawn (&started, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    // On failure the assertion returns from start early, and child stays -1.
    ASSERT_EQ (failed, 0) << "cannot start " << program;
    child = started;
}

::testing::AssertionResult InstallChildProcess::waitUntilStopped (std::function<bool()> until)
{
    for (int waited = 0; waited < 60000; waited += 10)
    {
        int status = 0;
        // WNOHANG keeps this poll from blocking, and WUNTRACED makes a stopped child count as a
        // change.
        const auto changed = waitpid (static_cast<pid_t> (child), &status, WNOHANG | WUNTRACED);
        if (changed == child && WIFSTOPPED (status))
            return ::testing::AssertionSuccess();
        if (changed == child)
        {
            // An exit that is not a stop means waitpid has already reaped the child, so kill must
            // not signal that pid again.
            child = -1;
            return ::testing::AssertionFailure() << "the session ended before it was killed:\n"
                                                 << output.loadFileAsString();
        }
        if (until && until())
            return ::testing::AssertionSuccess();
        juce::Thread::sleep (10);
    }
    return ::testing::AssertionFailure() << "the session never reached its stage:\n" << output.loadFileAsString();
}

void InstallChildProcess::kill()
{
    if (child <= 0)
        return;
    ::kill (static_cast<pid_t> (child), SIGKILL);
    // The blocking wait reaps the killed child, so no zombie is left.
    waitpid (static_cast<pid_t> (child), nullptr, 0);
    child = -1;
}
} // namespace varno::products::testing
