// The sleep inhibitor, the sleep watcher and the network monitor against the system's own services:
// each starts, does its part or says why it cannot, and ends without waiting on the system.

#include "platform/NetworkMonitor.h"
#include "platform/SleepInhibitor.h"
#include "platform/SleepWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace varno::platform
{
namespace
{
/** Whether `done` holds within `timeoutMs`, asked every few milliseconds. */
bool within (int timeoutMs, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

/** The reasons a component gave for what it cannot do, from its own thread. */
struct Reasons
{
    std::function<void (const juce::String&)> recorder()
    {
        return [this] (const juce::String& reason)
        {
            const std::lock_guard<std::mutex> guard (lock);
            given.add (reason);
        };
    }

    juce::StringArray get() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return given;
    }

    mutable std::mutex lock;
    juce::StringArray given;
};
} // namespace

TEST (SleepInhibitor, HoldsAPowerRequestAndLetsItGoOrSaysWhyNot)
{
    Reasons reasons;
    SleepInhibitor::Options options;
    options.who = "Varno Tavik tests";
    options.onUnavailable = reasons.recorder();
    SleepInhibitor inhibitor (options);
    EXPECT_FALSE (inhibitor.isHeld());

    inhibitor.hold ("Installing Strings");
    ASSERT_TRUE (within (5000, [&] { return inhibitor.isHeld() || ! reasons.get().isEmpty(); }));
    if (! inhibitor.isHeld())
    {
        EXPECT_TRUE (reasons.get()[0].contains (": ")) << reasons.get()[0];
        GTEST_SKIP() << "no power request here: " << reasons.get()[0];
    }
    // A new reason replaces the request without a moment free of one.
    inhibitor.hold ("Installing Brass");
    inhibitor.release();
    EXPECT_TRUE (within (5000, [&] { return ! inhibitor.isHeld(); }));
    EXPECT_TRUE (reasons.get().isEmpty()) << reasons.get().joinIntoString ("; ");
}

TEST (SleepWatcher, ListensForSuspendAndResumeOrSaysWhyNotOnce)
{
    Reasons reasons;
    {
        SleepWatcher::Options options;
        options.onUnavailable = reasons.recorder();
        SleepWatcher watcher (options);
        ASSERT_TRUE (within (5000, [&] { return watcher.isListening() || ! reasons.get().isEmpty(); }));
        if (! watcher.isListening())
        {
            EXPECT_TRUE (reasons.get()[0].startsWith ("no suspend and resume notices")) << reasons.get()[0];
        }
    }
    EXPECT_LE (reasons.get().size(), 1);
}

TEST (NetworkMonitor, TellsTheStateAtTheStartAndNothingAfterItsEnd)
{
    std::mutex lock;
    std::vector<std::pair<NetworkMonitor::State, bool>> told;
    {
        NetworkMonitor monitor (
            [&] (NetworkMonitor::State state, bool changed)
            {
                const std::lock_guard<std::mutex> guard (lock);
                told.emplace_back (state, changed);
            },
            20);
        ASSERT_TRUE (within (5000,
                             [&]
                             {
                                 const std::lock_guard<std::mutex> guard (lock);
                                 return ! told.empty();
                             }));
        // A few polls go by.
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    const auto toldSoFar = [&]
    {
        const std::lock_guard<std::mutex> guard (lock);
        return told;
    };
    const auto atTheEnd = toldSoFar();
    EXPECT_FALSE (atTheEnd.front().second);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (toldSoFar().size(), atTheEnd.size());
}
} // namespace varno::platform
