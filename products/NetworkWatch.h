#pragma once

#include "platform/NetworkMonitor.h"
#include "platform/SleepWatcher.h"

#include <atomic>
#include <memory>

namespace varno::products
{
/** Lets this process's downloads follow the network and the machine's sleep: the desktop's network
    monitor says whether there is a network and whether it is metered (transfer::setNetworkState),
    and a wake from sleep, the network coming back or a change of network (a switch from cable to
    Wi-Fi; at most one every `restartIntervalMs`) makes the transfers under way drop their
    connections and go on from where they were (transfer::networkRestarted). Each change is logged
    at info level; without a login manager the log says so once.

    While no watch lives, downloads take the network as there and not metered; a watch that goes
    leaves it so. Made and destroyed on one thread. */
class NetworkWatch
{
public:
    struct Options
    {
        /** The system bus address for the sleep signal; empty: the environment's. */
        juce::String systemBusAddress;
        /** Whether to ask the desktop's network monitor (off: only sleep and wake are heard). */
        bool watchNetwork = true;
        int restartIntervalMs = 10000;
    };

    explicit NetworkWatch (Options options);
    ~NetworkWatch();

    /** True once the sleep signal is heard. Any thread. */
    bool isListeningForSleep() const { return sleep->isListening(); }

private:
    void networkChanged (platform::NetworkMonitor::State state, bool changed);

    const Options options;
    /** When the transfers were last told to reconnect for a change of network; the start counts,
        so that the monitor's first reports of the networks it finds restart nothing. */
    std::atomic<juce::uint32> lastRestartMs{ juce::Time::getMillisecondCounter() };
    std::unique_ptr<platform::SleepWatcher> sleep;
    std::unique_ptr<platform::NetworkMonitor> monitor;
};
} // namespace varno::products
