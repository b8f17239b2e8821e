// The lock that keeps the machine awake, taken from a stand-in login manager on a private bus: a
// dbus-daemon of the test's own and a stand-in service in the test process that hands out locks as
// pipe ends and sees them closed.

#include "platform/SleepInhibitor.h"
#include "testing/StandInLogin.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

namespace varno::platform
{
namespace
{
using testing::PrivateBus;
using LoginManager = testing::StandInLoginManager;

/** Collects what `onUnavailable` says, from the inhibitor's thread. */
struct Refusals
{
    std::function<void (const juce::String&)> record()
    {
        return [this] (const juce::String& reason)
        {
            const std::lock_guard<std::mutex> guard (lock);
            reasons.add (reason);
        };
    }

    juce::StringArray said() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return reasons;
    }

    mutable std::mutex lock;
    juce::StringArray reasons;
};

SleepInhibitor::Options optionsFor (const juce::String& address, Refusals& refusals)
{
    SleepInhibitor::Options options;
    options.busAddress = address;
    options.who = "Varno Tavik";
    options.onUnavailable = refusals.record();
    return options;
}

bool eventually (const std::function<bool()>& done)
{
    return testing::runMessageLoopUntil (done, 20000);
}
} // namespace

TEST (SleepInhibitor, HoldsOneLockWithItsReasonAndClosesItWhenReleased)
{
    PrivateBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon did not start";
    LoginManager logind (bus.address);
    ASSERT_TRUE (logind.ok);

    Refusals refusals;
    auto inhibitor = std::make_unique<SleepInhibitor> (optionsFor (bus.address, refusals));
    inhibitor->hold ("Installing Strings");
    ASSERT_TRUE (eventually ([&] { return inhibitor->isHeld(); }));
    auto locks = logind.locks();
    ASSERT_EQ (locks.size(), 1u);
    EXPECT_EQ (locks[0].what, "sleep:idle");
    EXPECT_EQ (locks[0].who, "Varno Tavik");
    EXPECT_EQ (locks[0].why, "Installing Strings");
    EXPECT_EQ (locks[0].mode, "block");
    EXPECT_FALSE (locks[0].released);

    // A new reason: a new lock, then the old one goes.
    inhibitor->hold ("Installing Strings, Pads");
    ASSERT_TRUE (eventually ([&] { return logind.locks().size() == 2 && logind.locks()[0].released; }));
    EXPECT_EQ (logind.locks()[1].why, "Installing Strings, Pads");
    EXPECT_FALSE (logind.locks()[1].released);

    inhibitor->release();
    ASSERT_TRUE (eventually ([&] { return logind.locks()[1].released; }));
    EXPECT_FALSE (inhibitor->isHeld());

    // Held again, then the inhibitor goes (as when the application quits): the lock goes with it.
    inhibitor->hold ("Checking Keys");
    ASSERT_TRUE (eventually ([&] { return logind.locks().size() == 3 && inhibitor->isHeld(); }));
    inhibitor.reset();
    EXPECT_TRUE (eventually ([&] { return logind.locks()[2].released; }));
    EXPECT_TRUE (refusals.said().isEmpty()) << refusals.said().joinIntoString ("; ");
}

TEST (SleepInhibitor, WithoutALoginManagerNothingIsHeldAndItSaysWhy)
{
    PrivateBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon did not start";
    testing::ScratchFolder scratch ("nobus");

    struct Case
    {
        const char* name;
        juce::String address;
        const char* reason;
    };
    const Case cases[] = {
        { "no bus at that address", "unix:path=" + (scratch / "none").getFullPathName(),
          "cannot reach the system bus: " },
        { "a bus without the login manager", bus.address, "the login manager did not grant the lock: " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Refusals refusals;
        SleepInhibitor inhibitor (optionsFor (c.address, refusals));
        inhibitor.hold ("Installing Strings");
        ASSERT_TRUE (eventually ([&] { return ! refusals.said().isEmpty(); }));
        EXPECT_TRUE (refusals.said()[0].startsWith (c.reason)) << refusals.said()[0];
        EXPECT_FALSE (inhibitor.isHeld());
    }
}
} // namespace varno::platform
