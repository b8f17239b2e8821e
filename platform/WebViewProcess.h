#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

namespace varno::platform
{
/** One running web view helper (the program tavik-webview) and the line-based channel to it.

    The helper is started with posix_spawn and gets one end of a Unix socket pair as descriptor 3,
    used in both directions; its standard error stays the application's. A reader thread splits what
    the helper writes into lines and hands each to `onLine`; when the channel closes, the thread
    reaps the helper and calls `onEnd` once with what happened to it ("exited with code 1", "killed
    by signal 11"). Both handlers run on the reader thread.

    Destruction closes the channel (the helper then finishes and exits), waits up to two seconds
    for it, kills it when it is still there, and joins the reader thread; neither handler is called
    after the destructor has begun. */
class WebViewProcess
{
public:
    using LineHandler = std::function<void (std::string line)>;
    using EndHandler = std::function<void (juce::String what)>;

    /** Starts `executable`. Returns null and sets `error` (the system's message) when it cannot be
        started. */
    static std::unique_ptr<WebViewProcess> start (const juce::File& executable, LineHandler onLine, EndHandler onEnd,
                                                  juce::String& error);

    ~WebViewProcess();

    /** Writes one line (a newline is added). False when the helper is gone. Any one thread at a time. */
    bool send (const std::string& line);

    pid_t getProcessId() const { return pid; }

    /** Where the helper program is: $TAVIK_WEBVIEW_HELPER, else tavik-webview beside the running
        executable, else the installed one relative to the executable (<prefix>/bin/varno-tavik
        finds <prefix>/lib/varno-tavik/tavik-webview, so an install prefix or the package can
        move), else the one of the build tree. A non-existent file when none is found. */
    static juce::File findHelper();

private:
    WebViewProcess (pid_t pid, int socket, LineHandler, EndHandler);
    void readLoop();
    juce::String reap (bool closing);

    pid_t pid;
    int socket;
    LineHandler onLine;
    EndHandler onEnd;
    std::atomic<bool> closing{ false };
    std::thread reader;
};
} // namespace varno::platform
