/*
 * Starts the helper with posix_spawn over a Unix socket pair and runs a reader thread that turns
 * what the helper writes into lines. start gives the helper one end as descriptor 3 and keeps the
 * other for the object; send writes to it on the caller's thread while readLoop reads it on its
 * own. When the channel ends, readLoop reaps the child and reports how it ended through onEnd,
 * unless the destructor has begun, whose closing flag silences both handlers.
 */
#include "platform/WebViewProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// The process's environment, passed unchanged to the helper.
extern char** environ;

namespace varno::platform
{
namespace
{
/** The helper's end of the socket pair, as the helper sees it. */
constexpr int helperChannel = 3;

// Joins a name and an error number's text, e.g. "socketpair: " followed by the system's message.
juce::String systemError (const char* what, int code)
{
    return juce::String (what) + ": " + juce::String (std::strerror (code));
}

// Turns a waitpid status into text: exit code 5 gives "exited with code 5", signal 9 gives "killed
// by signal 9".
juce::String describeStatus (int status)
{
    if (WIFEXITED (status))
        return "exited with code " + juce::String (WEXITSTATUS (status));
    if (WIFSIGNALED (status))
        return "killed by signal " + juce::String (WTERMSIG (status));
    return "ended";
}
} // namespace

juce::File WebViewProcess::findHelper()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("TAVIK_WEBVIEW_HELPER", {});
    // The environment variable wins even when the file it names does not exist; start then reports
    // that path missing.
    if (fromEnvironment.isNotEmpty())
        return juce::File (fromEnvironment);

    const auto executable = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto beside = executable.getSiblingFile ("tavik-webview");
    if (beside.existsAsFile())
        return beside;

#ifdef TAVIK_WEBVIEW_INSTALLED_HELPER
    const auto installed = executable.getParentDirectory().getChildFile (TAVIK_WEBVIEW_INSTALLED_HELPER);
    if (installed.existsAsFile())
        return installed;
#endif

#ifdef TAVIK_WEBVIEW_BUILD_HELPER
    return juce::File (TAVIK_WEBVIEW_BUILD_HELPER);
#else
    return beside;
#endif
}

std::unique_ptr<WebViewProcess> WebViewProcess::start (const juce::File& executable, LineHandler onLine,
                                                       EndHandler onEnd, juce::String& error)
{
    if (! executable.existsAsFile())
    {
        error = "no helper program at " + executable.getFullPathName();
        return nullptr;
    }

    int pair[2];
    // SOCK_CLOEXEC keeps both ends out of the helper except for the dup2 copy made at descriptor
    // 3.
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    {
        error = systemError ("socketpair", errno);
        return nullptr;
    }

    // Keep the helper's end above the descriptor it is moved to, so that dup2 really copies it
    // (and so clears close-on-exec on the copy).
    const int helperEnd = ::fcntl (pair[1], F_DUPFD_CLOEXEC, helperChannel + 1);
    ::close (pair[1]);
    if (helperEnd < 0)
    {
        error = systemError ("fcntl", errno);
        ::close (pair[0]);
        return nullptr;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, helperEnd, helperChannel);
    // Closes every descriptor from 4 up in the child, so nothing else this process holds reaches
    // the helper.
    posix_spawn_file_actions_addclosefrom_np (&actions, helperChannel + 1);

    const auto path = executable.getFullPathName().toStdString();
    const auto name = executable.getFileName().toStdString();
    const std::string channel = std::to_string (helperChannel);
    // The helper reads and writes one descriptor: "--in-fd 3 --out-fd 3".
    std::string arguments[] = { name, "--in-fd", channel, "--out-fd", channel };
    char* argv[] = { arguments[0].data(), arguments[1].data(), arguments[2].data(),
                     arguments[3].data(), arguments[4].data(), nullptr };

    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, hence result is passed to
    // systemError.
    const int result = ::posix_spawn (&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (helperEnd);

    // With its copy of the helper's end closed, this process holds only pair[0], so reads see end
    // of file once the helper's end closes.
    if (result != 0)
    {
        error = systemError (path.c_str(), result);
        ::close (pair[0]);
        return nullptr;
    }

    return std::unique_ptr<WebViewProcess> (new WebViewProcess (pid, pair[0], std::move (onLine), std::move (onEnd)));
}

WebViewProcess::WebViewProcess (pid_t processId, int channel, LineHandler lineHandler, EndHandler endHandler)
    : pid (processId), socket (channel), onLine (std::move (lineHandler)), onEnd (std::move (endHandler))
{
    // Started last, when every member the reader uses is set.
    reader = std::thread ([this] { readLoop(); });
}

WebViewProcess::~WebViewProcess()
{
    // closing is set before writing is shut, so the reader, which looks at it at least every 200
    // ms, stops passing lines on and does not call onEnd.
    closing = true;
    ::shutdown (socket, SHUT_WR); // end of input: the helper finishes its work and exits
    if (reader.joinable())
        reader.join();
    ::close (socket);
}

bool WebViewProcess::send (const std::string& line)
{
    // Loops because send may write only part of the data; MSG_NOSIGNAL makes writing to a dead
    // helper an error return instead of SIGPIPE.
    std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size())
    {
        const auto sent = ::send (socket, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        // An interrupted send is retried; any other error or a zero-byte write gives false.
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        done += (size_t) sent;
    }
    return true;
}

void WebViewProcess::readLoop()
{
    std::string pending;
    char chunk[65536];

    while (! closing)
    {
        pollfd ready{ socket, POLLIN, 0 };
        // A 200 ms timeout instead of a blocking read lets the loop notice closing.
        const int polled = ::poll (&ready, 1, 200);
        if (polled <= 0)
            continue; // timeout or EINTR: look at `closing` again

        const auto got = ::read (socket, chunk, sizeof (chunk));
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // End of file, when the helper closed its end, or a read error ends the loop.
        if (got <= 0)
            break;

        // Bytes gather until a newline: "a\nbc" calls onLine with "a" and keeps "bc" for the next
        // read; empty lines are skipped.
        pending.append (chunk, (size_t) got);
        size_t start = 0;
        for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n', start))
        {
            if (end > start && ! closing)
                onLine (pending.substr (start, end - start));
            start = end + 1;
        }
        pending.erase (0, start);
    }

    // The child is reaped in both cases; only an end nobody asked for is reported.
    const auto what = reap (closing);
    if (! closing)
        onEnd (what);
}

juce::String WebViewProcess::reap (bool isClosing)
{
    // A closing helper gets two seconds to clear its cookies and end; one that closed the channel
    // on its own is ending already.
    const auto deadline = juce::Time::getMillisecondCounter() + (isClosing ? 2000u : 5000u);
    int status = 0;
    // Polls with WNOHANG every 20 ms until the child is reaped, waitpid fails, or the deadline
    // passes.
    for (;;)
    {
        const auto done = ::waitpid (pid, &status, WNOHANG);
        if (done == pid)
            return describeStatus (status);
        if (done < 0 && errno != EINTR)
            return systemError ("waitpid", errno);
        if (juce::Time::getMillisecondCounter() > deadline)
            break;
        juce::Thread::sleep (20);
    }

    ::kill (pid, SIGKILL);
    // The killed child is then waited for with no timeout, retrying only on EINTR.
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {}
    return "did not end and was killed";
}
} // namespace varno::platform
