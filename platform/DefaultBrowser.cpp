/*
 * Starts xdg-open for an address through posix_spawnp with an argument vector, so no shell parses
 * the text. The child is then reaped on a detached thread.
 */
#include "platform/DefaultBrowser.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace varno::platform
{
bool launchInDefaultBrowser (const juce::String& address)
{
    auto text = address.trim();
    if (text.isEmpty())
        return false;
    if (text.containsChar ('@') && ! text.containsChar (':'))
        text = "mailto:" + text;

    std::string program ("xdg-open");
    std::string argument (text.toStdString());
    char* argv[] = { program.data(), argument.data(), nullptr };

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    // POSIX_SPAWN_SETSID starts xdg-open in a new session of its own.
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int result = ::posix_spawnp (&pid, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy (&attributes);
    if (result != 0)
        return false;

    // xdg-open hands the address on and ends; reap it without holding up the caller.
    std::thread (
        [pid]
        {
            int status = 0;
            // waitpid is retried while a signal interrupts it, so the ended child does not linger
            // unreaped.
            while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
            {}
        })
        .detach();
    return true;
}
} // namespace varno::platform
