/*
 * Fakes one Return press and release on the X display through XTest, opening a fresh display
 * connection for each call.
 */
#include "store/EndToEndKeyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace varno::store
{
bool pressReturnKey()
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // The && chain stops at the first failure: no event is faked without the extension, and the
    // release only follows a successful press.
    const bool pressed = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor)
                         && XTestFakeKeyEvent (display, XKeysymToKeycode (display, XK_Return), True, 0)
                         && XTestFakeKeyEvent (display, XKeysymToKeycode (display, XK_Return), False, 0);
    XFlush (display);
    XCloseDisplay (display);
    return pressed;
}
} // namespace varno::store
