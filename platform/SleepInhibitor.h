#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace varno::platform
{
/** Keeps the machine from going to sleep or idling into sleep while the application works: a
    "block" inhibitor lock of the login manager (logind's org.freedesktop.login1.Manager.Inhibit on
    the D-Bus system bus, what "sleep:idle"). The lock is a file descriptor that logind watches:
    closing it, or the process ending in any way, releases it.

    `hold` asks for the lock with a reason the desktop shows to the user (a new reason takes a new
    lock, then lets the old one go); `release` lets it go. Neither blocks: the calls to logind go
    out from a thread of the inhibitor's own, each bounded by `Options::callTimeoutMs`, and only
    the latest wish counts. When there is no system bus, no logind, or it refuses, the machine may
    sleep as before and `onUnavailable` says why (once per failed request). The bus is never
    started on the user's behalf: without DBUS_SYSTEM_BUS_ADDRESS and without the system bus socket
    there is none.

    On Windows the lock is a power request (PowerCreateRequest with the reason, then
    PowerSetRequest for PowerRequestSystemRequired), which the system drops when the process ends;
    there is no bus, and `busAddress` and `callTimeoutMs` are not used.

    Thread-safe; `onUnavailable` runs on the inhibitor's thread. Destruction lets the lock go and
    cancels a call under way; it does not wait for logind. */
class SleepInhibitor
{
public:
    struct Options
    {
        /** The bus to use, as a D-Bus address ("unix:path=..."); empty: the system bus of the
            environment, read when the inhibitor is made. */
        juce::String busAddress;
        /** Who holds the lock, as the desktop shows it. */
        juce::String who;
        /** Longest wait for logind's answer. */
        int callTimeoutMs = 5000;
        /** Told why a lock could not be taken. */
        std::function<void (const juce::String& reason)> onUnavailable;
    };

    explicit SleepInhibitor (Options options);
    ~SleepInhibitor();

    /** Holds the lock with `why` as its reason. Any thread. */
    void hold (const juce::String& why);

    /** Lets the lock go. Any thread. */
    void release();

    /** True while a lock is held; false from before a lock goes (also for the moment a new reason
        replaces the lock). Any thread. */
    bool isHeld() const;

    /** The system bus address the environment names; empty when there is none. */
    static juce::String systemBusAddress();

private:
    /** The system's side of the locks (the bus calls; Windows: power requests). */
    struct System;

    void run();
    // The system's side, on the inhibitor's thread (SleepInhibitor.cpp and its Windows form): take a
    // lock for `why`, then let the one held go (whether a lock is held now); let the lock go; end
    // (the lock goes, and whatever the calls kept).
    bool lockFor (const juce::String& why);
    void unlock();
    void endLocks();

    const Options options;
    mutable std::mutex lock;
    std::condition_variable wake;
    std::optional<juce::String> wanted;   // under lock: the reason to hold a lock for, or none
    bool stopping = false;                // under lock
    bool held = false;                    // under lock; written by the inhibitor's thread
    const std::unique_ptr<System> system; // its cancellation ends a call under way at destruction; any thread
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (SleepInhibitor)
};
} // namespace varno::platform
