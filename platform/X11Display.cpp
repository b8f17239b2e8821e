#include "platform/X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace varno::platform
{
namespace
{
// The connection stays open for the life of the process: an X server that resets when its last
// client leaves (Xvfb does by default) would forget the atoms again.
Display* connection()
{
    static Display* display = XOpenDisplay (nullptr);
    return display;
}
} // namespace

void prepareX11Display()
{
    auto* display = connection();
    if (display == nullptr)
        return;

    const char* names[] = {
        "WM_PROTOCOLS",
        "WM_TAKE_FOCUS",
        "WM_DELETE_WINDOW",
        "_NET_WM_PING",
        "WM_CHANGE_STATE",
        "WM_STATE",
        "_NET_WM_USER_TIME",
        "_NET_ACTIVE_WINDOW",
        "_NET_WM_PID",
        "_NET_WM_WINDOW_TYPE",
        "_NET_WM_WINDOW_TYPE_NORMAL",
        "_NET_WM_WINDOW_TYPE_COMBO",
        "_NET_WM_STATE",
        "_NET_WM_STATE_HIDDEN",
        "_NET_WM_STATE_FULLSCREEN",
        "_NET_WM_ALLOWED_ACTIONS",
        "_NET_WM_ACTION_RESIZE",
        "_NET_WM_ACTION_FULLSCREEN",
        "_NET_WM_ACTION_MINIMIZE",
        "_NET_WM_ACTION_CLOSE",
        "_MOTIF_WM_HINTS",
    };
    for (const auto* name : names)
        XInternAtom (display, name, False);
    XSync (display, False);
}

void setWindowClass (unsigned long windowId, const char* instanceName, const char* className)
{
    auto* display = connection();
    if (display == nullptr || windowId == 0)
        return;
    std::string instance (instanceName), windowClass (className);
    XClassHint hint;
    hint.res_name = instance.data();
    hint.res_class = windowClass.data();
    XSetClassHint (display, (Window) windowId, &hint);
    XSync (display, False);
}
} // namespace varno::platform
