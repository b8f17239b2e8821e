/*
 * The notifier is a producer-consumer queue. show appends a notice under the mutex and wakes the
 * worker thread. The worker pops notices in order and sends each as a Notify call over a
 * BusConnection that only it uses. The mutex guards the queue and the stopping flag, while the
 * GCancellable is shared with the destructor, which cancels a call in progress, clears the queue
 * and joins the thread.
 */
#include "platform/DesktopNotifier.h"

#include "platform/BusConnection.h"

#include <gio/gio.h>

namespace varno::platform
{
namespace
{
const char* const serviceName = "org.freedesktop.Notifications";
const char* const servicePath = "/org/freedesktop/Notifications";
const char* const serviceInterface = "org.freedesktop.Notifications";

/** Let the service pick how long a notice stays. */
constexpr gint32 serviceDefaultTimeout = -1;
} // namespace

// The environment variable wins. Otherwise a bus socket in XDG_RUNTIME_DIR is used, and a relative
// XDG_RUNTIME_DIR is ignored: with /run/user/42 holding a socket named bus, the result is
// unix:path=/run/user/42/bus.
juce::String DesktopNotifier::sessionBusAddress()
{
    if (const auto address = juce::SystemStats::getEnvironmentVariable ("DBUS_SESSION_BUS_ADDRESS", {});
        address.isNotEmpty())
        return address;
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    if (runtime.isNotEmpty() && juce::File::isAbsolutePath (runtime))
        if (const auto socket = juce::File (runtime).getChildFile ("bus"); socket.exists())
            return "unix:path=" + socket.getFullPathName();
    return {};
}

// The lambda fills an empty address before options becomes const. thread is the last member
// declared, so options and cancellable already exist when run starts.
DesktopNotifier::DesktopNotifier (Options notifierOptions)
    : options (
        [&]
        {
            if (notifierOptions.busAddress.isEmpty())
                notifierOptions.busAddress = sessionBusAddress();
            return notifierOptions;
        }()),
      cancellable (g_cancellable_new()),
      thread ([this] { run(); })
{}

DesktopNotifier::~DesktopNotifier()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Setting stopping and clearing the queue under the lock stops show from adding notices
        // and stops the worker from taking another.
        stopping = true;
        queue.clear();
    }
    // Cancelling ends a blocking connect or Notify call on the worker, so join does not wait for
    // the service.
    g_cancellable_cancel (cancellable);
    wake.notify_all();
    thread.join();
    // The cancellable is released only after join, because the worker may use it until it returns.
    g_object_unref (cancellable);
}

void DesktopNotifier::show (const juce::String& summary, const juce::String& body, Outcome outcome)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (stopping)
            return;
        queue.push_back ({ summary, body, std::move (outcome) });
    }
    wake.notify_all();
}

void DesktopNotifier::run()
{
    BusConnection connection (options.busAddress);
    for (;;)
    {
        Notice notice;
        {
            std::unique_lock<std::mutex> guard (lock);
            wake.wait (guard, [this] { return stopping || ! queue.empty(); });
            // stopping is checked before the queue, so a stop ends the loop even while notices are
            // queued.
            if (stopping)
                return;
            notice = std::move (queue.front());
            queue.pop_front();
        }
        // The send runs outside the lock, so show never waits on a call in flight.
        const auto failure = send (connection, notice);
        // Once cancelled, the outcome is withheld, so a notice cut off by destruction is never
        // reported.
        if (notice.outcome && ! g_cancellable_is_cancelled (cancellable))
            notice.outcome (failure.isEmpty(), failure);
    }
}

juce::String DesktopNotifier::send (BusConnection& connection, const Notice& notice)
{
    // An address still empty after the constructor means no bus was found, so no connection is
    // tried.
    if (options.busAddress.isEmpty())
        return "no session bus";
    juce::String failure;
    auto* bus = connection.get (cancellable, failure);
    if (bus == nullptr)
        return "cannot reach the session bus: " + failure;

    GVariantBuilder hints;
    g_variant_builder_init (&hints, G_VARIANT_TYPE ("a{sv}"));
    // The hints hold desktop-entry only when a desktop id is set; otherwise the a{sv} dictionary
    // is empty.
    if (options.desktopId.isNotEmpty())
        g_variant_builder_add (&hints, "{sv}", "desktop-entry", g_variant_new_string (options.desktopId.toRawUTF8()));

    // Services may read the body as markup: its text is escaped.
    gchar* body = g_markup_escape_text (notice.body.toRawUTF8(), -1);
    GError* error = nullptr;
    // The arguments follow the Notify signature: application name, a replaces-id of 0 for a new
    // notice, the desktop id as icon, summary, escaped body, no actions, hints and expire timeout.
    // The (u) reply is the notice's id, which is dropped.
    GVariant* reply = g_dbus_connection_call_sync (
        bus, serviceName, servicePath, serviceInterface, "Notify",
        g_variant_new ("(susssasa{sv}i)", options.applicationName.toRawUTF8(), 0u, options.desktopId.toRawUTF8(),
                       notice.summary.toRawUTF8(), body, nullptr, &hints, serviceDefaultTimeout),
        G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, options.callTimeoutMs, cancellable, &error);
    g_free (body);
    if (reply == nullptr)
        return "the notification service did not take the notice: " + BusConnection::errorText (error);
    g_variant_unref (reply);
    return {};
}
} // namespace varno::platform
