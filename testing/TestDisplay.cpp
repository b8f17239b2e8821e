#include "testing/TestDisplay.h"

#include <X11/Xlib.h>

namespace varno::testing
{
namespace
{
int ignoreError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void ignoreXErrors()
{
    XSetErrorHandler (ignoreError);
}

void raiseWindow (unsigned long windowId)
{
    if (auto* display = XOpenDisplay (nullptr))
    {
        XRaiseWindow (display, (Window) windowId);
        XSync (display, False);
        XCloseDisplay (display);
    }
}

void focusNoWindow()
{
    if (auto* display = XOpenDisplay (nullptr))
    {
        XSetInputFocus (display, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync (display, False);
        XCloseDisplay (display);
    }
}
} // namespace varno::testing
