/*
 * Watches the network through GIO on a thread of its own, which runs a GLib main loop on a private
 * context. The constructor starts that thread and blocks until the signal handlers and the poll
 * timer are attached. Signals, poll ticks and the first report all go through `report`, which
 * compares the state read now with `last`. The destructor queues a quit on the loop's context,
 * joins the thread (which first disconnects its handlers), and only then frees the loop and
 * context.
 */
#include "platform/NetworkMonitor.h"

#include <gio/gio.h>

#include <future>
#include <thread>

namespace varno::platform
{
struct NetworkMonitor::Impl
{
    Impl (Listener listener, int interval) : onChange (std::move (listener)), pollIntervalMs (interval)
    {
        std::promise<void> ready;
        auto started = ready.get_future();
        // `ready` is a local of this constructor, captured by reference; the wait below keeps it
        // alive until `run` has set it.
        thread = std::thread ([this, &ready] { run (ready); });
        started.wait();
    }

    ~Impl()
    {
        // A source of the loop's own context, so that the quit comes once the loop runs.
        auto* source = g_idle_source_new();
        // The idle source runs on the loop's own thread at the loop's next iteration, so the quit
        // takes effect even if it is queued before `g_main_loop_run` starts.
        g_source_set_callback (source, &Impl::quit, loop, nullptr);
        g_source_attach (source, context);
        g_source_unref (source);
        // After the join, `run` has disconnected its handlers, so no callback can reach this
        // object any more.
        thread.join();
        // Freed only after the join, since `run` uses the loop until `g_main_loop_run` returns.
        g_main_loop_unref (loop);
        g_main_context_unref (context);
    }

    static gboolean quit (gpointer loop)
    {
        g_main_loop_quit (static_cast<GMainLoop*> (loop));
        return G_SOURCE_REMOVE;
    }

    void run (std::promise<void>& ready)
    {
        g_main_context_push_thread_default (context);
        // Its signals come in the context of the thread that made it: made here, they come here.
        monitor = g_network_monitor_get_default();
        const auto changedHandler =
            g_signal_connect (monitor, "network-changed", G_CALLBACK (&Impl::networkChanged), this);
        const auto meteredHandler =
            g_signal_connect (monitor, "notify::network-metered", G_CALLBACK (&Impl::meteredChanged), this);
        // The interval is in milliseconds: the default of 2000 reads the state again every two
        // seconds.
        auto* poll = g_timeout_source_new (static_cast<guint> (pollIntervalMs));
        g_source_set_callback (poll, &Impl::pollNow, this, nullptr);
        g_source_attach (poll, context);
        // Set before the first report, so the constructor may return before the listener has been
        // called.
        ready.set_value();

        // `always` forces the first call even when the state equals the default `last` (available,
        // not metered).
        report (false, true);
        g_main_loop_run (loop);

        // The handlers are removed before the context is popped, because the default monitor
        // outlives this object.
        g_source_destroy (poll);
        g_source_unref (poll);
        g_signal_handler_disconnect (monitor, changedHandler);
        g_signal_handler_disconnect (monitor, meteredHandler);
        g_main_context_pop_thread_default (context);
    }

    void report (bool changed, bool always = false)
    {
        State now{ g_network_monitor_get_network_available (monitor) != FALSE,
                   g_network_monitor_get_network_metered (monitor) != FALSE };
        // A network-changed signal always reaches the listener: after a switch from cable to
        // Wi-Fi, both states read available, yet it is called with `changed` true. Polls and
        // metered changes call it only when the state differs.
        if (always || changed || ! (now == last))
            onChange (now, changed);
        last = now;
    }

    // The signal's own availability flag is ignored; `report` reads both values again.
    static void networkChanged (GNetworkMonitor*, gboolean, gpointer self) { static_cast<Impl*> (self)->report (true); }
    static void meteredChanged (GObject*, GParamSpec*, gpointer self) { static_cast<Impl*> (self)->report (false); }
    static gboolean pollNow (gpointer self)
    {
        static_cast<Impl*> (self)->report (false);
        return G_SOURCE_CONTINUE;
    }

    const Listener onChange;
    const int pollIntervalMs;
    // Members initialise in declaration order, so the context exists before `loop` is made on it,
    // and both exist before the constructor body starts the thread.
    GMainContext* const context = g_main_context_new();
    GMainLoop* const loop = g_main_loop_new (context, FALSE);
    GNetworkMonitor* monitor = nullptr; // the monitor's thread
    State last;                         // the monitor's thread
    std::thread thread;
};

NetworkMonitor::NetworkMonitor (Listener onChange, int pollIntervalMs)
    : impl (std::make_unique<Impl> (std::move (onChange), pollIntervalMs))
{}

NetworkMonitor::~NetworkMonitor() = default;
} // namespace varno::platform
