#pragma once

namespace varno::platform
{
/** Makes sure the X server knows the window-manager atoms the toolkit's windows use.

    The toolkit only looks these atoms up (it does not create them) and then uses them to set window
    properties; on a bare X server without a window manager (Xvfb, kiosk sessions) some do not exist
    yet, and the first dialog would end the process with a BadAtom error. Call once at start, before
    the first window, from the message thread. Does nothing when there is no display. */
void prepareX11Display();

/** Sets the WM_CLASS of the X window `windowId` (the toolkit's native window handle) to
    `instanceName` and `className`, the names a desktop matches against its desktop entries
    (StartupWMClass) to group the window with its launcher and icon. Call before the window is
    first shown: window managers read the class when a window is mapped. Message thread. Does
    nothing when there is no display. */
void setWindowClass (unsigned long windowId, const char* instanceName, const char* className);
} // namespace varno::platform
