/*
 * Holds the process-wide network state in atomics that any thread reads without a lock, and lets
 * download threads block until the state lets them go. Setters change the atomics, then wake every
 * waiter through one condition variable; waiters also wake every 50 ms to see their stop flags,
 * which nothing announces. A count per stop-flag address records who is waiting, so waitOf reports
 * a reason only for those.
 */
#include "transfer/NetworkConditions.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace varno::transfer
{
namespace
{
std::atomic<bool> available{ true };
std::atomic<bool> metered{ false };
std::atomic<bool> meteredAllowed{ false };
std::atomic<juce::uint64> generation{ 0 };

std::mutex waitersLock;
std::condition_variable changed;
std::map<const void*, int> waiters; // under waitersLock: the stop flags of waiting transfers

// Taking and dropping the lock before notifying means a waiter that checked currentWait under the
// lock is already waiting when notified, so a change between its check and its wait is not missed.
void announceChange()
{
    {
        const std::lock_guard<std::mutex> lock (waitersLock);
    }
    changed.notify_all();
}

constexpr auto stopCheckInterval = std::chrono::milliseconds (50);
} // namespace

void setNetworkState (NetworkState state)
{
    // exchange returns the old value, so only a move from unavailable to available counts: {false}
    // then {true} adds 1, and {true} twice adds nothing.
    const bool wasAvailable = available.exchange (state.available);
    metered = state.metered;
    if (state.available && ! wasAvailable)
        ++generation;
    announceChange();
}

NetworkState networkState()
{
    return { available.load(), metered.load() };
}

void setMeteredDownloadsAllowed (bool allowed)
{
    meteredAllowed = allowed;
    announceChange();
}

bool meteredDownloadsAllowed()
{
    return meteredAllowed.load();
}

void networkRestarted()
{
    ++generation;
    announceChange();
}

juce::uint64 networkGeneration()
{
    return generation.load();
}

NetworkWait currentWait()
{
    if (! available.load())
        return NetworkWait::offline;
    if (metered.load() && ! meteredAllowed.load())
        return NetworkWait::metered;
    return NetworkWait::none;
}

bool waitForNetwork (const std::atomic<bool>& stopRequested)
{
    // With nothing to wait for it returns at once, without marking the flag as waiting.
    if (currentWait() == NetworkWait::none)
        return ! stopRequested.load();
    const NetworkWaitMark mark (stopRequested);
    std::unique_lock<std::mutex> lock (waitersLock);
    while (currentWait() != NetworkWait::none && ! stopRequested.load())
        changed.wait_for (lock, stopCheckInterval);
    return ! stopRequested.load();
}

NetworkWait waitOf (const std::atomic<bool>& stopRequested)
{
    {
        const std::lock_guard<std::mutex> lock (waitersLock);
        if (waiters.count (&stopRequested) == 0)
            return NetworkWait::none;
    }
    return currentWait();
}

NetworkWaitMark::NetworkWaitMark (const std::atomic<bool>& stopRequested) : flag (stopRequested)
{
    const std::lock_guard<std::mutex> lock (waitersLock);
    ++waiters[&flag];
}

NetworkWaitMark::~NetworkWaitMark()
{
    const std::lock_guard<std::mutex> lock (waitersLock);
    if (--waiters[&flag] <= 0)
        waiters.erase (&flag);
}

juce::String describeWait (NetworkWait wait)
{
    switch (wait)
    {
        case NetworkWait::offline: return "Waiting for a network connection";
        case NetworkWait::metered:
            return "Waiting: the network connection is metered (to download anyway, choose \"Download anyway\" "
                   "for metered connections in Preferences)";
        case NetworkWait::none: break;
    }
    return {};
}
} // namespace varno::transfer
