#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace varno::platform
{
/** The desktop's view of the network (GIO's network monitor: NetworkManager's where it runs, else
    the kernel's routes): whether there is a network (one that reaches the internet, or any
    interface but loopback up with an address: a local network without a route beyond it counts),
    whether it is metered (a mobile line, a hotspot), and when it changed (a switch from cable to
    Wi-Fi).

    On Windows: an adapter other than loopback up with a unicast address (GetAdaptersAddresses),
    changes from the IP helper's interface notices (NotifyIpInterfaceChange), and metered as the
    network list manager's cost of the machine's connections says.

    `onChange` is told the state once at the start and then at every change, on the monitor's own
    thread; the state is also read again every `pollIntervalMs`, so that a change the monitor's
    signals miss is seen all the same. Destruction waits for a call under way to end. */
class NetworkMonitor
{
public:
    struct State
    {
        bool available = true;
        bool metered = false;
        bool operator== (const State& other) const { return available == other.available && metered == other.metered; }
    };

    /** `changed`: the network changed although `state` may be as before (new routes). */
    using Listener = std::function<void (State state, bool changed)>;

    explicit NetworkMonitor (Listener onChange, int pollIntervalMs = 2000);
    ~NetworkMonitor();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (NetworkMonitor)
};
} // namespace varno::platform
