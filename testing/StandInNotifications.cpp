/*
 * Provides three D-Bus pieces for tests. PrivateBus starts dbus-daemon with a generated
 * configuration in a temporary folder and takes the address it prints. StandInService connects to
 * a bus on a thread with its own GLib main context, registers one object, requests a name and
 * forwards each method call to a callback. StandInNotificationService builds on it to record
 * Notify calls. StandInService's constructor blocks until its thread has tried to take the name,
 * so `ok` is settled once construction ends.
 */
#include "testing/StandInNotifications.h"

#include "testing/TestSupport.h"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <thread>

namespace varno::testing
{
PrivateBus::PrivateBus()
{
    // The temporary name is used as a directory that holds the socket and the configuration.
    folder = juce::File::createTempFile ("bus");
    folder.createDirectory();
    const auto socket = folder.getChildFile ("bus");
    const auto config = folder.getChildFile ("bus.conf");
    writeBytes (config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                        "<busconfig><type>session</type><listen>unix:path="
                            + socket.getFullPathName().toStdString()
                            + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                              "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/></policy>"
                              "</busconfig>\n");
    // The daemon prints its address once it listens; the socket file appears a moment earlier.
    if (! daemon.start (juce::StringArray{ "dbus-daemon", "--nofork", "--print-address=1",
                                           "--config-file=" + config.getFullPathName() },
                        juce::ChildProcess::wantStdOut))
        return;
    std::string printed;
    char c = 0;
    // Reading one character at a time takes nothing past the first line; the loop also ends at
    // 4096 characters or when output stops.
    while (printed.size() < 4096 && daemon.readProcessOutput (&c, 1) == 1 && c != '\n')
        printed += c;
    // Without a newline, or with no socket file, address stays empty, which is how a failed start
    // shows.
    if (c == '\n' && socket.exists())
        address = juce::String (printed);
}

PrivateBus::~PrivateBus()
{
    if (daemon.isRunning())
    {
        daemon.kill();
        // The daemon is waited for, up to 5000 ms, before its folder and socket are removed.
        daemon.waitForProcessToFinish (5000);
    }
    folder.deleteRecursively();
}

struct StandInService::Impl
{
    Impl (const juce::String& address, const char* name, const char* path, const char* interfaceXml, Call call)
        : call (std::move (call))
    {
        this->path = path;
        std::promise<bool> ready;
        auto started = ready.get_future();
        // The thread takes the constructor's locals by reference. run uses address and ready only
        // before setting ready, after which the constructor may return.
        thread = std::thread ([&] { run (address, name, path, interfaceXml, ready); });
        // Blocks until run reports whether the name was taken.
        owned = started.get();
    }

    ~Impl()
    {
        g_main_loop_quit (loop);
        // join waits for the thread's cleanup of the connection and context; when the name was not
        // owned, the loop never ran and the thread ends by itself.
        thread.join();
        // The loop is freed only after the join, once the thread no longer uses it.
        g_main_loop_unref (loop);
    }

    void run (const juce::String& address, const char* name, const char* path, const char* interfaceXml,
              std::promise<bool>& ready)
    {
        auto* context = g_main_context_new();
        // With this context the default, the connection and the object registration dispatch on
        // this thread, and only while the loop below runs.
        g_main_context_push_thread_default (context);
        // The message-bus flag makes the connection register with the bus on connecting, so it can
        // request names.
        bus = g_dbus_connection_new_for_address_sync (
            address.toRawUTF8(),
            static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                               | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        auto* info = g_dbus_node_info_new_for_xml (interfaceXml, nullptr);
        // The vtable must outlive the registration, so it is static. Only method calls are
        // handled; there are no properties.
        static const GDBusInterfaceVTable table{ &Impl::dispatch, nullptr, nullptr, {} };
        bool isOwner = false;
        // Only the first interface in the XML is registered, with this Impl as the user data that
        // dispatch receives.
        if (bus != nullptr && info != nullptr
            && g_dbus_connection_register_object (bus, path, info->interfaces[0], &table, this, nullptr, nullptr) != 0)
        {
            // Flag 4: fail rather than queue when another owns the name.
            auto* reply =
                g_dbus_connection_call_sync (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "RequestName", g_variant_new ("(su)", name, 4u),
                                             G_VARIANT_TYPE ("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply != nullptr)
            {
                guint32 result = 0;
                g_variant_get (reply, "(u)", &result);
                isOwner = result == 1; // now the primary owner
                g_variant_unref (reply);
            }
        }
        // The loop is made before ready is set, so the destructor always has one to quit and
        // unref.
        loop = g_main_loop_new (context, FALSE);
        ready.set_value (isOwner);
        if (isOwner)
            g_main_loop_run (loop);

        if (bus != nullptr)
        {
            g_dbus_connection_close_sync (bus, nullptr, nullptr);
            g_object_unref (bus);
            bus = nullptr;
        }
        if (info != nullptr)
            g_dbus_node_info_unref (info);
        g_main_context_pop_thread_default (context);
        g_main_context_unref (context);
    }

    static void dispatch (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        // Passes on only the method name, the parameters and the invocation.
        static_cast<Impl*> (self)->call (method, parameters, invocation);
    }

    const Call call;
    bool owned = false;
    std::thread thread;
    GMainLoop* loop = nullptr;      // made before the thread reports ready
    GDBusConnection* bus = nullptr; // made before the thread reports ready
    std::string path;
};

StandInService::StandInService (const juce::String& busAddress, const char* name, const char* path,
                                const char* interfaceXml, Call call)
    : impl (std::make_unique<Impl> (busAddress, name, path, interfaceXml, std::move (call)))
{
    ok = impl->owned;
}

StandInService::~StandInService() = default;

bool StandInService::emitSignal (const char* interface, const char* signal, GVariant* parameters)
{
    // ref_sink takes over a floating variant, such as one fresh from g_variant_new, and otherwise
    // adds a reference. The unref below balances it, so the variant is freed even when ok is false
    // and nothing is sent.
    g_variant_ref_sink (parameters);
    // Runs on the caller's thread over the service thread's connection; flush_sync waits until the
    // message has been written. When ok is false, the bus is never touched.
    const bool sent = ok
                      && g_dbus_connection_emit_signal (impl->bus, nullptr, impl->path.c_str(), interface, signal,
                                                        parameters, nullptr)
                      && g_dbus_connection_flush_sync (impl->bus, nullptr, nullptr);
    g_variant_unref (parameters);
    return sent;
}

struct StandInNotificationService::Impl
{
    explicit Impl (bool answersCalls) : answers (answersCalls) {}

    ~Impl()
    {
        service.reset(); // its thread has ended: no call arrives any more
        // `waiting` is used only by the service's thread, which has ended, so it is read here
        // without a lock; each call is dropped unanswered.
        for (auto* invocation : waiting)
            g_object_unref (invocation);
    }

    void call (GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        const gchar *application = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariant *actions = nullptr, *hints = nullptr;
        // @as and @a{sv} hand out new references, released after the record is made; the &s
        // strings are borrowed from parameters.
        g_variant_get (parameters, "(&su&s&s&s@as@a{sv}i)", &application, &replaces, &icon, &summary, &body, &actions,
                       &hints, &timeout);
        const gchar* entry = nullptr;
        // entry stays null when the hint is absent or is not a string, and "" is then stored.
        g_variant_lookup (hints, "desktop-entry", "&s", &entry);
        {
            const std::lock_guard<std::mutex> guard (lock);
            // The strings are copied before hints is released, because entry borrows from it.
            received.push_back ({ application, summary, body, entry != nullptr ? entry : "" });
        }
        g_variant_unref (actions);
        g_variant_unref (hints);
        if (answers)
            g_dbus_method_invocation_return_value (invocation, g_variant_new ("(u)", 7u));
        else
            waiting.push_back (static_cast<GDBusMethodInvocation*> (g_object_ref (invocation)));
    }

    const bool answers;
    std::vector<GDBusMethodInvocation*> waiting; // the service's thread
    mutable std::mutex lock;
    std::vector<Notice> received; // under lock
    std::unique_ptr<StandInService> service;
};

StandInNotificationService::StandInNotificationService (const juce::String& busAddress, bool answersCalls)
    : impl (std::make_unique<Impl> (answersCalls))
{
    impl->service = std::make_unique<StandInService> (
        busAddress, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "<node><interface name='org.freedesktop.Notifications'><method name='Notify'>"
        "<arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>"
        "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>"
        "</method></interface></node>",
        [impl = impl.get()] (const char*, GVariant* parameters, GDBusMethodInvocation* invocation)
        { impl->call (parameters, invocation); });
    ok = impl->service->ok;
}

StandInNotificationService::~StandInNotificationService() = default;

std::vector<StandInNotificationService::Notice> StandInNotificationService::notices() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    // Returns a copy, taken under the lock.
    return impl->received;
}
} // namespace varno::testing
