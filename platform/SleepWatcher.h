#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

namespace varno::platform
{
/** Hears the login manager announce sleep and wake (logind's PrepareForSleep signal on the D-Bus
    system bus), so that downloads can make new connections after the machine woke: those made
    before the sleep are usually dead, and the server may have forgotten them long ago.

    On Windows the notices are the power library's suspend and resume notification
    (PowerRegisterSuspendResumeNotification); `busAddress` is not used.

    `onSleep` and `onWake` run on the watcher's own thread. Without a system bus or login manager
    nothing is heard and `onUnavailable` says why, once. The bus is never started on the user's
    behalf. Destruction waits for a call under way to end. */
class SleepWatcher
{
public:
    struct Options
    {
        /** The bus to use, as a D-Bus address; empty: the system bus of the environment. */
        juce::String busAddress;
        std::function<void()> onSleep, onWake;
        std::function<void (const juce::String& reason)> onUnavailable;
    };

    explicit SleepWatcher (Options options);
    ~SleepWatcher();

    /** True once the watcher listens on the bus (a signal sent from then on is heard). Any thread. */
    bool isListening() const { return listening.load(); }

private:
    struct Impl;
    std::atomic<bool> listening{ false };
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (SleepWatcher)
};
} // namespace varno::platform
