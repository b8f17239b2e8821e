#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

struct _GCancellable;

namespace varno::platform
{
class BusConnection;

/** Desktop notifications: short notices that the desktop shows outside the application's window,
    sent to the session's notification service (the freedesktop "org.freedesktop.Notifications"
    service on the D-Bus session bus, which every common Linux desktop runs).

    `show` never blocks and never fails: notices go out one after another from a thread of the
    notifier's own, each call to the service bounded by `Options::callTimeoutMs`. When there is no
    session bus, no notification service, or the service does not answer in time, the notice is
    dropped and its outcome says why. The bus is never started on the user's behalf: without
    DBUS_SESSION_BUS_ADDRESS and without the user's bus socket ($XDG_RUNTIME_DIR/bus) there is none.

    Thread-safe; the outcome callbacks run on the notifier's thread. Destruction cancels the notice
    being sent (its outcome is not reported) and drops the ones still queued; it does not wait for
    the service. */
class DesktopNotifier
{
public:
    struct Options
    {
        /** The bus to use, as a D-Bus address ("unix:path=..."); empty: the session bus of the
            environment, read when the notifier is made. */
        juce::String busAddress;
        /** Shown by the desktop as the sender. */
        juce::String applicationName;
        /** The icon's name in the icon theme, and the desktop entry's id (the desktop groups the
            notices with the application). */
        juce::String desktopId;
        /** Longest wait for the service's answer to one notice. */
        int callTimeoutMs = 3000;
    };

    /** What became of one notice: shown (the service accepted it), or not and why. */
    using Outcome = std::function<void (bool shown, const juce::String& reason)>;

    explicit DesktopNotifier (Options options);
    ~DesktopNotifier();

    /** Queues a notice: `summary` as its title, `body` (plain text) under it. */
    void show (const juce::String& summary, const juce::String& body, Outcome outcome = {});

    /** The session bus address the environment names; empty when there is none. */
    static juce::String sessionBusAddress();

private:
    struct Notice
    {
        juce::String summary, body;
        Outcome outcome;
    };
    void run();
    juce::String send (BusConnection& connection, const Notice& notice);

    const Options options;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Notice> queue;         // under lock
    bool stopping = false;            // under lock
    _GCancellable* const cancellable; // cancels the bus calls at destruction; any thread
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (DesktopNotifier)
};
} // namespace varno::platform
