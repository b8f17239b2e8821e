#pragma once

namespace varno::platform
{
/** Makes sure the X server knows the window-manager atoms the toolkit's windows use.

    The toolkit only looks these atoms up (it does not create them) and then uses them to set window
    properties; on a bare X server without a window manager (Xvfb, kiosk sessions) some do not exist
    yet, and the first dialog would end the process with a BadAtom error. Call once at start, before
    the first window, from the message thread. Does nothing when there is no display. */
void prepareX11Display();
} // namespace varno::platform
