/*
 * Connects the sleep watcher and, when asked, the network monitor to the transfer layer: a wake
 * calls networkRestarted, and each network report sets the shared network state and may restart
 * transfers too. The destructor resets the monitor and the watcher first and clears the state
 * last.
 */
#include "products/NetworkWatch.h"

#include "transfer/NetworkConditions.h"

#include <spdlog/spdlog.h>

namespace varno::products
{
NetworkWatch::NetworkWatch (Options watchOptions) : options (std::move (watchOptions))
{
    platform::SleepWatcher::Options sleepOptions;
    sleepOptions.busAddress = options.systemBusAddress;
    sleepOptions.onSleep = [] { spdlog::info ("The machine goes to sleep"); };
    sleepOptions.onWake = []
    {
        spdlog::info ("The machine woke from sleep: downloads connect again");
        transfer::networkRestarted();
    };
    sleepOptions.onUnavailable = [] (const juce::String& why)
    { spdlog::info ("Downloads will not hear of sleep and wake: {}", why.toStdString()); };
    sleep = std::make_unique<platform::SleepWatcher> (sleepOptions);

    // With watchNetwork off no monitor is made, so the network state is never set here.
    if (options.watchNetwork)
        monitor = std::make_unique<platform::NetworkMonitor> (
            [this] (platform::NetworkMonitor::State state, bool changed) { networkChanged (state, changed); });
}

NetworkWatch::~NetworkWatch()
{
    monitor.reset();
    sleep.reset();
    transfer::setNetworkState ({});
}

void NetworkWatch::networkChanged (platform::NetworkMonitor::State state, bool changed)
{
    const auto before = transfer::networkState();
    // Only a change from the state transfer holds is logged, so repeated reports stay silent.
    if (before.available != state.available || before.metered != state.metered)
        spdlog::info ("Network: {}{}", state.available ? "connected" : "not connected",
                      state.available && state.metered ? ", metered" : "");
    transfer::setNetworkState ({ state.available, state.metered });

    // A new network while one is there: the connections of the old one may be dead.
    const auto now = juce::Time::getMillisecondCounter();
    // The counter difference is unsigned, so it holds across wrap; with 10000 ms, a change 3 s
    // after construction restarts nothing, one at 12 s restarts and resets the mark, and another
    // at 15 s is ignored.
    if (changed && state.available && before.available
        && now - lastRestartMs.load() >= static_cast<juce::uint32> (options.restartIntervalMs))
    {
        lastRestartMs = now;
        transfer::networkRestarted();
    }
}
} // namespace varno::products
