/*
 * Takes and lets go the logind inhibitor lock on the inhibitor's own thread: lockFor opens a
 * BusConnection on first use, System::takeLock calls Inhibit and returns the granted file
 * descriptor, and unlock closes that descriptor to release the lock. The System part holds a
 * cancellable that the destructor shares: cancelling it ends a blocking bus call, so run can reach
 * endLocks.
 */
#include "platform/SleepInhibitor.h"

#include "platform/BusConnection.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <unistd.h>

namespace varno::platform
{
namespace
{
const char* const serviceName = "org.freedesktop.login1";
const char* const servicePath = "/org/freedesktop/login1";
const char* const serviceInterface = "org.freedesktop.login1.Manager";

/** Where the system bus listens when the environment names no other address. */
const char* const systemBusSocket = "/var/run/dbus/system_bus_socket";
} // namespace

struct SleepInhibitor::System
{
    System() = default;
    // Freed only after the destructor body has joined the thread, so no bus call can still be
    // using it.
    ~System() { g_object_unref (cancellable); }

    /** Takes a lock for `why`: its file descriptor, or -1 after telling `onUnavailable` why not. */
    int takeLock (const Options& options, BusConnection& connection, const juce::String& why);

    GCancellable* const cancellable = g_cancellable_new();
    std::unique_ptr<BusConnection> connection; // the inhibitor's thread
    int fd = -1;                               // the lock held, or -1; the inhibitor's thread

    JUCE_DECLARE_NON_COPYABLE (System)
};

juce::String SleepInhibitor::systemBusAddress()
{
    // An address in the environment wins over the usual socket; with neither, the empty result
    // makes takeLock report no system bus.
    if (const auto address = juce::SystemStats::getEnvironmentVariable ("DBUS_SYSTEM_BUS_ADDRESS", {});
        address.isNotEmpty())
        return address;
    if (juce::File (systemBusSocket).exists())
        return juce::String ("unix:path=") + systemBusSocket;
    return {};
}

SleepInhibitor::SleepInhibitor (Options inhibitorOptions)
    : options (
        [&]
        {
            // Filled before the thread starts, so run reads a settled address; options is declared
            // before system and thread, so both are made after it.
            if (inhibitorOptions.busAddress.isEmpty())
                inhibitorOptions.busAddress = systemBusAddress();
            return inhibitorOptions;
        }()),
      system (std::make_unique<System>()),
      thread ([this] { run(); })
{}

bool SleepInhibitor::lockFor (const juce::String& why)
{
    if (system->connection == nullptr)
        system->connection = std::make_unique<BusConnection> (options.busAddress);
    // The new lock is taken before the old one is closed, so a change of reason leaves no moment
    // unlocked; if taking fails, the old lock is still closed and fd becomes -1.
    const int taken = system->takeLock (options, *system->connection, why);
    unlock();
    system->fd = taken;
    return taken >= 0;
}

void SleepInhibitor::unlock()
{
    if (system->fd >= 0)
        ::close (system->fd);
    system->fd = -1;
}

void SleepInhibitor::endLocks()
{
    unlock();
    // The connection is dropped only after the lock is closed; a later lockFor would open a new
    // one.
    system->connection.reset();
}

SleepInhibitor::~SleepInhibitor()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }
    // Cancelled outside the mutex: a connect or Inhibit call under way returns at once, and the
    // unavailable lambda then skips onUnavailable for that failure.
    g_cancellable_cancel (system->cancellable);
    wake.notify_all();
    thread.join();
}

int SleepInhibitor::System::takeLock (const Options& options, BusConnection& connection, const juce::String& why)
{
    const auto unavailable = [&] (const juce::String& reason)
    {
        if (options.onUnavailable && ! g_cancellable_is_cancelled (cancellable))
            options.onUnavailable (reason);
        return -1;
    };
    if (options.busAddress.isEmpty())
        return unavailable ("no system bus");

    juce::String failure;
    auto* bus = connection.get (cancellable, failure);
    if (bus == nullptr)
        return unavailable ("cannot reach the system bus: " + failure);

    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync (
        bus, serviceName, servicePath, serviceInterface, "Inhibit",
        g_variant_new ("(ssss)", "sleep:idle", options.who.toRawUTF8(), why.toRawUTF8(), "block"),
        G_VARIANT_TYPE ("(h)"), G_DBUS_CALL_FLAGS_NONE, options.callTimeoutMs, nullptr, &fds, cancellable, &error);
    if (reply == nullptr)
        return unavailable ("the login manager did not grant the lock: " + BusConnection::errorText (error));

    // The reply carries an index into fds, not a descriptor itself.
    gint32 index = -1;
    g_variant_get (reply, "(h)", &index);
    g_variant_unref (reply);
    // The list's own descriptors close with it; the lock kept is a duplicate, closed on exec so
    // that installers started meanwhile do not hold it.
    const int taken = fds != nullptr ? g_unix_fd_list_get (fds, index, &error) : -1;
    if (fds != nullptr)
        g_object_unref (fds);
    if (taken < 0)
        return unavailable ("the login manager's answer holds no lock: " + BusConnection::errorText (error));
    return taken;
}
} // namespace varno::platform
