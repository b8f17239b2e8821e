#pragma once

#include <juce_core/juce_core.h>

struct _GCancellable;
struct _GDBusConnection;
struct _GError;

namespace varno::platform
{
/** A client's connection to a D-Bus message bus at an address, opened at first use and again after
    it was lost; a bus that goes away never ends the process. For the one thread that uses it. */
class BusConnection
{
public:
    explicit BusConnection (juce::String address) : address (std::move (address)) {}
    ~BusConnection();

    /** The open connection, or null after setting `failure` to why not ("no such bus" when there
        is no address, else the bus library's reason). Blocks while connecting; `cancellable`
        ends the wait. */
    _GDBusConnection* get (_GCancellable* cancellable, juce::String& failure);

    /** The message of a bus library error, which is freed; "unknown error" for none. */
    static juce::String errorText (_GError* error);

private:
    const juce::String address;
    _GDBusConnection* bus = nullptr;

    JUCE_DECLARE_NON_COPYABLE (BusConnection)
};
} // namespace varno::platform
