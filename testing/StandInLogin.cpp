/*
 * Serves a login manager's Inhibit method through a StandInService. Each call records its four
 * strings together with a new pipe, sends the caller the pipe's write end as a Unix fd and keeps
 * the read end. locks() polls each kept end without waiting and counts a lock as released once
 * that end reports a hang-up. The callback runs on the service's thread while locks() may run on
 * any thread, so `granted` is shared under `lock`.
 */
#include "testing/StandInLogin.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace varno::testing
{
StandInLoginManager::StandInLoginManager (const juce::String& busAddress)
{
    service = std::make_unique<StandInService> (
        busAddress, "org.freedesktop.login1", "/org/freedesktop/login1",
        "<node><interface name='org.freedesktop.login1.Manager'><method name='Inhibit'>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='h' direction='out'/>"
        "</method><signal name='PrepareForSleep'><arg type='b'/></signal></interface></node>",
        [this] (const char*, GVariant* parameters, GDBusMethodInvocation* invocation)
        {
            const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
            // The &s formats borrow strings from parameters; they are copied into std::string when
            // the Lock is built below, before the call returns.
            g_variant_get (parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
            int ends[2];
            // O_CLOEXEC keeps both ends out of child processes, where a copy of the caller's end
            // would hide a release.
            if (::pipe2 (ends, O_CLOEXEC) != 0)
            {
                g_dbus_method_invocation_return_error_literal (invocation, G_IO_ERROR, G_IO_ERROR_FAILED, "no pipe");
                return;
            }
            {
                const std::lock_guard<std::mutex> guard (lock);
                granted.push_back ({ { what, who, why, mode, false }, ends[0] });
            }
            // The caller's end goes to the list, which closes it once the answer is sent.
            auto* fds = g_unix_fd_list_new_from_array (&ends[1], 1);
            // The handle 0 in the reply is an index into the fd list and names its only entry.
            g_dbus_method_invocation_return_value_with_unix_fd_list (invocation, g_variant_new ("(h)", 0), fds);
            g_object_unref (fds);
        });
    ok = service->ok;
}

StandInLoginManager::~StandInLoginManager()
{
    // The service goes first: its thread has then ended, so no Inhibit call can add to `granted`
    // while the kept ends are closed.
    service.reset();
    for (const auto& each : granted)
        ::close (each.keptEnd);
}

bool StandInLoginManager::prepareForSleep (bool sleeping)
{
    return service->emitSignal ("org.freedesktop.login1.Manager", "PrepareForSleep",
                                g_variant_new ("(b)", sleeping ? TRUE : FALSE));
}

std::vector<StandInLoginManager::Lock> StandInLoginManager::locks() const
{
    const std::lock_guard<std::mutex> guard (lock);
    std::vector<Lock> result;
    for (const auto& each : granted)
    {
        auto seen = each.lock;
        pollfd end{ each.keptEnd, POLLIN, 0 };
        // A zero timeout makes this a check, not a wait. POLLHUP on the read end appears only once
        // every write end is closed; while a client still holds its end, poll returns 0 and
        // released stays false.
        seen.released = ::poll (&end, 1, 0) == 1 && (end.revents & POLLHUP) != 0;
        result.push_back (seen);
    }
    return result;
}
} // namespace varno::testing
