/*
 * Keeps one lazily opened GDBus client connection. get opens it on first use, releases it and
 * reconnects once it is closed, and otherwise returns the same object. errorText turns a GError
 * into text and frees it. The destructor drops the reference still held.
 */
#include "platform/BusConnection.h"

#include <gio/gio.h>

namespace varno::platform
{
BusConnection::~BusConnection()
{
    if (bus != nullptr)
        g_object_unref (bus);
}

GDBusConnection* BusConnection::get (GCancellable* cancellable, juce::String& failure)
{
    if (address.isEmpty())
    {
        failure = "no such bus";
        return nullptr;
    }
    // A closed connection is never reused; releasing it here makes the block below reconnect.
    if (bus != nullptr && g_dbus_connection_is_closed (bus))
    {
        g_object_unref (bus);
        bus = nullptr;
    }
    if (bus == nullptr)
    {
        GError* error = nullptr;
        // The flags authenticate as a client and register with the bus as a message-bus
        // connection, so the connection gets a unique name on that bus.
        bus = g_dbus_connection_new_for_address_sync (
            address.toRawUTF8(),
            static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                               | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancellable, &error);
        if (bus == nullptr)
        {
            failure = errorText (error);
            return nullptr;
        }
        // Left at its default, a bus going away would end the process.
        g_dbus_connection_set_exit_on_close (bus, FALSE);
    }
    return bus;
}

juce::String BusConnection::errorText (GError* error)
{
    const juce::String text =
        error != nullptr ? juce::String::fromUTF8 (error->message) : juce::String ("unknown error");
    // g_clear_error frees the error and does nothing for null, so every error can be passed
    // through here.
    g_clear_error (&error);
    return text;
}
} // namespace varno::platform
