#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

namespace varno::testing
{
/** A message bus of the test's own: dbus-daemon on a socket in a scratch folder, with a
    configuration of its own (no service can be started on it), ended with the object. `address`
    is set once the daemon listens, and empty when it did not start. */
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();

    juce::String address;

private:
    juce::File folder;
    juce::ChildProcess daemon;
};

/** A stand-in desktop notification service ("org.freedesktop.Notifications" with its Notify
    method) on a bus, on a thread and main context of its own: it records every notice and answers
    it, or, when `answersCalls` is false, keeps every call waiting. `ok` says whether it owns the
    service's name. Ended with the object. */
class StandInNotificationService
{
public:
    struct Notice
    {
        std::string application, summary, body, desktopEntry;
    };

    StandInNotificationService (const juce::String& busAddress, bool answersCalls);
    ~StandInNotificationService();

    /** The notices received so far. Any thread. */
    std::vector<Notice> notices() const;

    bool ok = false;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace varno::testing
