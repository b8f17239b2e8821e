/*
 * Listens for logind's PrepareForSleep on a thread of its own that runs a private GLib main loop.
 * run connects, subscribes in that loop's context, and confirms with a round trip that the bus has
 * the rule. It then sets the shared listening flag and runs the loop until the destructor queues a
 * quit. Signals reach prepareForSleep and become onSleep or onWake calls on that thread.
 */
#include "platform/SleepWatcher.h"

#include "platform/BusConnection.h"
#include "platform/SleepInhibitor.h"

#include <gio/gio.h>

#include <thread>

namespace varno::platform
{
struct SleepWatcher::Impl
{
    Impl (Options watcherOptions, std::atomic<bool>& isListening)
        : options (std::move (watcherOptions)), listening (isListening)
    {
        // Same address rule as the inhibitor; an empty result makes run report no system bus.
        if (options.busAddress.isEmpty())
            options.busAddress = SleepInhibitor::systemBusAddress();
        // Started last, once options, cancellable, context and loop all exist.
        thread = std::thread ([this] { run(); });
    }

    ~Impl()
    {
        // Makes a connect or GetId call under way return, so the thread can reach the loop and its
        // quit.
        g_cancellable_cancel (cancellable);
        // A source of the loop's own context, so that the quit comes once the loop runs.
        auto* source = g_idle_source_new();
        g_source_set_callback (source, &Impl::quit, loop, nullptr);
        g_source_attach (source, context);
        g_source_unref (source);
        // Joined before the loop and context are freed, since the thread runs them until the quit.
        thread.join();
        g_main_loop_unref (loop);
        g_main_context_unref (context);
        g_object_unref (cancellable);
    }

    static gboolean quit (gpointer loop)
    {
        g_main_loop_quit (static_cast<GMainLoop*> (loop));
        return G_SOURCE_REMOVE;
    }

    void run()
    {
        // Made the thread's default context, so the subscription's callbacks dispatch to this
        // loop.
        g_main_context_push_thread_default (context);
        BusConnection connection (options.busAddress);
        juce::String failure;
        auto* bus = connection.get (cancellable, failure);
        guint subscription = 0;
        if (bus == nullptr)
        {
            // Not reported when cancelled, so a destruction during the connect says nothing.
            if (options.onUnavailable && ! g_cancellable_is_cancelled (cancellable))
                options.onUnavailable (options.busAddress.isEmpty() ? juce::String ("no system bus")
                                                                    : "cannot reach the system bus: " + failure);
        }
        else
        {
            // Signals come in this thread's context, where the subscription is made.
            subscription = g_dbus_connection_signal_subscribe (
                bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::prepareForSleep, this, nullptr);
            // The bus answers in order: once it answered this, it has the subscription's rule.
            auto* reply = g_dbus_connection_call_sync (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, 5000, cancellable, nullptr);
            // The reply's content is not needed; a failed or cancelled GetId still leads to
            // listening.
            if (reply != nullptr)
                g_variant_unref (reply);
            listening = true;
        }

        g_main_loop_run (loop);

        // Unsubscribed while the connection still exists, before it leaves scope.
        if (subscription != 0)
            g_dbus_connection_signal_unsubscribe (bus, subscription);
        listening = false;
        g_main_context_pop_thread_default (context);
    }

    static void prepareForSleep (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer self)
    {
        // A signal with other arguments is ignored.
        if (! g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(b)")))
            return;
        gboolean sleeping = FALSE;
        g_variant_get (parameters, "(b)", &sleeping);
        const auto& options = static_cast<Impl*> (self)->options;
        const auto& call = sleeping ? options.onSleep : options.onWake;
        if (call)
            call();
    }

    Options options;
    std::atomic<bool>& listening;
    GCancellable* const cancellable = g_cancellable_new();
    GMainContext* const context = g_main_context_new();
    GMainLoop* const loop = g_main_loop_new (context, FALSE);
    std::thread thread;
};

SleepWatcher::SleepWatcher (Options options) : impl (std::make_unique<Impl> (std::move (options), listening)) {}

SleepWatcher::~SleepWatcher() = default;
} // namespace varno::platform
