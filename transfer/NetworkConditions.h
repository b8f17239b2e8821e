#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace varno::transfer
{
/** What the network lets this process's downloads do now, shared by every HTTP download and the
    BitTorrent session: whether there is a network, whether it is metered and whether the user lets
    downloads use a metered one, and a count of the times the network came back (or the machine
    woke from sleep), after which connections made before may be dead.

    The desktop's network monitor and the login manager's sleep signal feed it (products::
    NetworkWatch); without them the network counts as there and not metered, and downloads go on as
    they always did. Tests drive it directly.

    A download waits while `currentWait` is not `none`: it makes no attempt and spends none of its
    retries, its speed is 0, and it goes on from where it was (an HTTP byte range) once the wait
    ends. Any thread. */
enum class NetworkWait
{
    none,    ///< downloads may go
    offline, ///< there is no network
    metered  ///< the network is metered and the user has not let downloads use it
};

struct NetworkState
{
    bool available = true;
    bool metered = false;
};

void setNetworkState (NetworkState state);
NetworkState networkState();

/** The user's leave to download over a metered network ("download anyway"). Off at start. */
void setMeteredDownloadsAllowed (bool allowed);
bool meteredDownloadsAllowed();

/** The network came back, or the machine woke from sleep: the transfers under way drop their
    connections and make new ones, resuming where they were. */
void networkRestarted();
/** How many times `networkRestarted` was called, or the network came back after it was gone. */
juce::uint64 networkGeneration();

/** What downloads wait for now. */
NetworkWait currentWait();

/** Blocks while downloads have to wait (`currentWait`), until the wait ends (true) or
    `stopRequested` is set (false, within about 50 ms). While it blocks, `waitOf` of the same
    flag names what it waits for. */
bool waitForNetwork (const std::atomic<bool>& stopRequested);

/** What the download that watches `stopRequested` (a job's stop flag) is waiting for now; `none`
    while it is not waiting. */
NetworkWait waitOf (const std::atomic<bool>& stopRequested);

/** Marks the transfer that watches `stopRequested` as one that waits while the network lets
    nothing through, for as long as the object lives (for transfers that wait in a way of their own,
    as the BitTorrent session's paused torrents); `waitOf` then answers `currentWait`. */
class NetworkWaitMark
{
public:
    explicit NetworkWaitMark (const std::atomic<bool>& stopRequested);
    ~NetworkWaitMark();
    NetworkWaitMark (const NetworkWaitMark&) = delete;
    NetworkWaitMark& operator= (const NetworkWaitMark&) = delete;

private:
    const std::atomic<bool>& flag;
};

/** A short text for the page and the log: "" for none, "Waiting for a network connection", or
    the metered one, which says how to let the download go. */
juce::String describeWait (NetworkWait wait);
} // namespace varno::transfer
