/*
 * Starts programs with posix_spawn and checks whether process ids exist. `SpawnSetup` builds the
 * attributes and file actions once: a new session, every signal unblocked and set to its default,
 * standard input from /dev/null, and each descriptor from 3 upward closed. `startProcess` either
 * waits for the child through `waitForExit` or hands that wait to a detached thread, so the child
 * is always reaped.
 */
#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace varno::platform
{
namespace
{
// Retries `waitpid` when a signal interrupts it. A normal exit gives its status; a death by
// SIGTERM (15) gives 128 + 15 = 143; a failed wait or any other status gives -1.
int waitForExit (pid_t pid)
{
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (WIFEXITED (status))
        return WEXITSTATUS (status);
    if (WIFSIGNALED (status))
        return 128 + WTERMSIG (status);
    return -1;
}

/** posix_spawn attributes and file actions, released on every path. */
struct SpawnSetup
{
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    int error = 0;

    // `error` keeps the first step that failed; each later step runs only while it is still 0.
    SpawnSetup()
    {
        error = posix_spawnattr_init (&attributes);
        if (error != 0)
            return;
        error = posix_spawn_file_actions_init (&actions);
        if (error != 0)
        {
            posix_spawnattr_destroy (&attributes);
            return;
        }

        // An empty mask unblocks every signal in the child, and the full set resets each signal
        // the caller had ignored back to its default.
        sigset_t none, all;
        sigemptyset (&none);
        sigfillset (&all);
        short flags = POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        error = posix_spawnattr_setflags (&attributes, flags);
        if (error == 0)
            error = posix_spawnattr_setsigmask (&attributes, &none);
        if (error == 0)
            error = posix_spawnattr_setsigdefault (&attributes, &all);
        if (error == 0)
            error = posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        if (error == 0)
            error = posix_spawn_file_actions_addclosefrom_np (&actions, 3);
    }

    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);
    }

    SpawnSetup (const SpawnSetup&) = delete;
    SpawnSetup& operator= (const SpawnSetup&) = delete;
};
} // namespace

bool startProcess (const juce::File& executable, const juce::StringArray& arguments, bool wait,
                   juce::String& errorMessage, int* exitCode)
{
    std::vector<std::string> texts;
    texts.push_back (executable.getFileName().toStdString());
    for (const auto& argument : arguments)
        texts.push_back (argument.toStdString());

    // `argv` points into the strings held by `texts`, so `texts` must not change after this point,
    // or its strings may move.
    std::vector<char*> argv;
    for (auto& text : texts)
        argv.push_back (text.data());
    // posix_spawn needs a null pointer to mark the end of the argument list.
    argv.push_back (nullptr);

    const auto path = executable.getFullPathName().toStdString();

    SpawnSetup setup;
    pid_t pid = 0;
    int error = setup.error;
    if (error == 0)
        error = posix_spawn (&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0)
    {
        errorMessage = juce::String (juce::CharPointer_UTF8 (std::strerror (error)));
        return false;
    }

    if (wait)
    {
        const auto status = waitForExit (pid);
        if (exitCode != nullptr)
            *exitCode = status;
    }
    else
    {
        // The thread owns only a copy of the pid and outlives this call, so the child is reaped
        // whenever it ends.
        std::thread ([pid] { waitForExit (pid); }).detach();
    }
    return true;
}

juce::int64 currentProcessId()
{
    return ::getpid();
}

bool processRuns (juce::int64 processId)
{
    // Ids that do not fit in `pid_t` are refused, so an id such as 1 << 40 cannot be truncated to
    // some other process's id.
    if (processId <= 0 || processId != static_cast<pid_t> (processId))
        return false;
    // Signal 0 tests for existence without sending anything. EPERM means the process exists but
    // belongs to another user, so only ESRCH counts as gone.
    return ::kill (static_cast<pid_t> (processId), 0) == 0 || errno != ESRCH;
}
} // namespace varno::platform
