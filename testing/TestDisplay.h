#pragma once

namespace varno::testing
{
/** For tests that open windows. The application has the toolkit's own X error handler, which logs
    and carries on; a test program is no JUCE application, so without this an X error (such as the
    toolkit asking for a window-manager property on a display that has no window manager) would end
    the whole test process. Installs a handler that ignores X errors; call on the message thread
    before the first window opens. Safe to call more than once. */
void ignoreXErrors();

/** Puts the X window `windowId` above all others, as a window manager would on activation (the
    toolkit's own bring-to-front only asks the window manager, and test displays have none), so that
    a picture of it shows it and not the windows of tests running beside it. Any thread. */
void raiseWindow (unsigned long windowId);

/** Takes the keyboard focus from every window of the display (it follows the pointer's root), as
    when the user works in another application. Any thread. */
void focusNoWindow();
} // namespace varno::testing
