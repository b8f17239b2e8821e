#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _GVariant;
struct _GDBusMethodInvocation;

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

/** A D-Bus service of the test's own on a bus: one object at `path` with the interface that
    `interfaceXml` (a <node> with one <interface>) describes, owning `name`, served on a thread and
    main context of its own. Every method call goes to `call` on that thread, with the method's name,
    its parameters and the invocation to answer (the callee answers it, or takes a reference to
    answer it later). `ok` says whether it owns the name. Ended with the object. */
class StandInService
{
public:
    using Call = std::function<void (const char* method, _GVariant* parameters, _GDBusMethodInvocation* invocation)>;

    StandInService (const juce::String& busAddress, const char* name, const char* path, const char* interfaceXml,
                    Call call);
    ~StandInService();

    /** Sends a signal of the object (`parameters` is consumed when floating); true once it left
        for the bus. Any thread. */
    bool emitSignal (const char* interface, const char* signal, _GVariant* parameters);

    bool ok = false;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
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
