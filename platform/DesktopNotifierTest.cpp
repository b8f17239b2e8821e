// Desktop notices sent to a notification service on a private bus: a dbus-daemon of the test's own
// and a stand-in service in the test process that records what it is sent (or never answers).

#include "platform/DesktopNotifier.h"
#include "testing/StandInNotifications.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace varno::platform
{
namespace
{
using testing::PrivateBus;
using Service = testing::StandInNotificationService;

/** Collects the outcomes of notices, from the notifier's thread. */
struct Outcomes
{
    // The callback runs on the notifier's thread while the test reads results on its own, so both
    // sides take the lock.
    DesktopNotifier::Outcome record()
    {
        return [this] (bool shown, const juce::String& reason)
        {
            const std::lock_guard<std::mutex> guard (lock);
            results.emplace_back (shown, reason);
        };
    }

    // Polls the count under the lock through runMessageLoopUntil, giving up after timeoutMs, which
    // is 20 seconds by default.
    bool waitFor (size_t count, int timeoutMs = 20000)
    {
        return testing::runMessageLoopUntil (
            [&]
            {
                const std::lock_guard<std::mutex> guard (lock);
                return results.size() >= count;
            },
            timeoutMs);
    }

    std::mutex lock;
    std::vector<std::pair<bool, juce::String>> results;
};

// timeoutMs becomes callTimeoutMs, the bound on each Notify call.
DesktopNotifier::Options optionsFor (const juce::String& address, int timeoutMs = 3000)
{
    DesktopNotifier::Options options;
    options.busAddress = address;
    options.applicationName = "Varno Tavik";
    options.desktopId = "example.varno.Tavik";
    options.callTimeoutMs = timeoutMs;
    return options;
}
} // namespace

TEST (DesktopNotifier, ANoticeReachesTheSessionsNotificationService)
{
    PrivateBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon did not start";
    // The flag is true here and false in the silent case below, the service that records notices
    // but never answers.
    Service service (bus.address, true);
    ASSERT_TRUE (service.ok);

    Outcomes outcomes;
    DesktopNotifier notifier (optionsFor (bus.address));
    // The body holds <, > and & to check that it reaches the service escaped.
    notifier.show ("Strings is installed", "Ready <now> & then", outcomes.record());
    notifier.show ("Pads failed its integrity check", "Pads.zyb is damaged", outcomes.record());
    ASSERT_TRUE (outcomes.waitFor (2));

    for (const auto& [shown, reason] : outcomes.results)
        EXPECT_TRUE (shown) << reason;
    const auto notices = service.notices();
    ASSERT_EQ (notices.size(), 2u);
    EXPECT_EQ (notices[0].application, "Varno Tavik");
    EXPECT_EQ (notices[0].desktopEntry, "example.varno.Tavik");
    EXPECT_EQ (notices[0].summary, "Strings is installed");
    EXPECT_EQ (notices[0].body, "Ready &lt;now&gt; &amp; then"); // services may read markup
    EXPECT_EQ (notices[1].summary, "Pads failed its integrity check");
}

TEST (DesktopNotifier, WithoutAServiceANoticeIsDroppedAndSaysWhy)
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
    // The first address names a socket that does not exist in a fresh scratch folder, so
    // connecting fails. The second reaches a running bus where nothing owns the service name, so
    // the Notify call fails.
    const Case cases[] = {
        { "no bus at that address", "unix:path=" + (scratch / "none").getFullPathName(),
          "cannot reach the session bus: " },
        { "a bus without the service", bus.address, "the notification service did not take the notice: " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Outcomes outcomes;
        // Each case gets its own notifier, destroyed at the end of the iteration, so outcomes
        // never carry over to the next case.
        DesktopNotifier notifier (optionsFor (c.address));
        notifier.show ("Strings is installed", {}, outcomes.record());
        ASSERT_TRUE (outcomes.waitFor (1));
        EXPECT_FALSE (outcomes.results[0].first);
        EXPECT_TRUE (outcomes.results[0].second.startsWith (c.reason)) << outcomes.results[0].second;
    }
}

TEST (DesktopNotifier, AServiceThatNeverAnswersHoldsUpNothing)
{
    PrivateBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon did not start";
    Service silent (bus.address, false);
    ASSERT_TRUE (silent.ok);

    {
        Outcomes outcomes;
        // A 300 ms call timeout makes the unanswered call fail quickly, and its outcome reports
        // the refusal.
        DesktopNotifier notifier (optionsFor (bus.address, 300));
        notifier.show ("Strings is installed", {}, outcomes.record());
        ASSERT_TRUE (outcomes.waitFor (1));
        EXPECT_FALSE (outcomes.results[0].first);
        EXPECT_TRUE (outcomes.results[0].second.startsWith ("the notification service did not take the notice: "))
            << outcomes.results[0].second;
    }

    // A notice whose call hangs (for ten minutes at most) and one queued behind it: the notifier
    // goes at once, cancelling the call, and reports neither.
    Outcomes outcomes;
    // A ten-minute call timeout keeps the first call hanging, so only destruction can end it.
    auto notifier = std::make_unique<DesktopNotifier> (optionsFor (bus.address, 600000));
    notifier->show ("Pads is installed", {}, outcomes.record());
    notifier->show ("Keys is installed", {}, outcomes.record());
    // The earlier block's notice is one of the two, so a count of two means Pads has arrived and
    // its call hangs, with Keys still queued.
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return silent.notices().size() == 2; }));
    // Destruction cancels the hanging call and drops the queued notice.
    notifier.reset();
    // Neither outcome arrives: the cancelled one is withheld and the queued one is never sent.
    EXPECT_TRUE (outcomes.results.empty());
    // The last notice the service recorded is Pads, which shows that Keys never went out.
    EXPECT_EQ (silent.notices().back().summary, "Pads is installed");
}
} // namespace varno::platform
