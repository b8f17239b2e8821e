// Sleep and wake as the login manager announces them: a stand-in login manager on a private bus
// that sends PrepareForSleep, and another service that sends the same signal in its place.

#include "platform/SleepWatcher.h"
#include "testing/StandInLogin.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <gio/gio.h>

#include <mutex>

namespace varno::platform
{
namespace
{
/** What the watcher heard, in order, from its thread. */
struct Heard
{
    SleepWatcher::Options options (const juce::String& busAddress)
    {
        SleepWatcher::Options result;
        result.busAddress = busAddress;
        result.onSleep = [this] { add ("sleep"); };
        result.onWake = [this] { add ("wake"); };
        result.onUnavailable = [this] (const juce::String& why) { add ("unavailable: " + why); };
        return result;
    }

    void add (const juce::String& what)
    {
        const std::lock_guard<std::mutex> guard (lock);
        events.add (what);
    }

    juce::StringArray said() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return events;
    }

    mutable std::mutex lock;
    juce::StringArray events;
};

bool eventually (const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounter() + 10000;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        juce::Thread::sleep (10);
    return done();
}
} // namespace

TEST (SleepWatcher, HearsSleepAndWakeOnlyFromTheLoginManager)
{
    testing::PrivateBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon did not start";
    testing::StandInLoginManager logind (bus.address);
    ASSERT_TRUE (logind.ok);
    // Any client of the bus may send a signal with the login manager's path and interface.
    testing::StandInService impostor (bus.address, "org.example.Impostor", "/org/freedesktop/login1",
                                      "<node><interface name='org.freedesktop.login1.Manager'>"
                                      "<signal name='PrepareForSleep'><arg type='b'/></signal></interface></node>",
                                      [] (const char*, GVariant*, GDBusMethodInvocation*) {});
    ASSERT_TRUE (impostor.ok);

    Heard heard;
    SleepWatcher watcher (heard.options (bus.address));
    ASSERT_TRUE (eventually ([&] { return watcher.isListening(); }));

    ASSERT_TRUE (
        impostor.emitSignal ("org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new ("(b)", FALSE)));
    ASSERT_TRUE (logind.prepareForSleep (true));
    ASSERT_TRUE (logind.prepareForSleep (false));
    ASSERT_TRUE (eventually ([&] { return heard.said().size() >= 2; }));
    juce::Thread::sleep (200);
    EXPECT_EQ (heard.said(), juce::StringArray ("sleep", "wake"));
}

TEST (SleepWatcher, WithoutABusNothingIsHeardAndItSaysWhyOnce)
{
    testing::ScratchFolder scratch ("no-bus");
    Heard heard;
    {
        SleepWatcher watcher (heard.options ("unix:path=" + (scratch / "no-bus").getFullPathName()));
        ASSERT_TRUE (eventually ([&] { return ! heard.said().isEmpty(); }));
        EXPECT_FALSE (watcher.isListening());
    }
    ASSERT_EQ (heard.said().size(), 1);
    EXPECT_TRUE (heard.said()[0].startsWith ("unavailable: cannot reach the system bus: ")) << heard.said()[0];
}
} // namespace varno::platform
