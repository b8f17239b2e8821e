#pragma once

#include <juce_graphics/juce_graphics.h>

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

/** The top-level X window called `title` that the process `processId` opened (its _NET_WM_PID),
    so that a test never takes another test's window of the same name; 0 when there is none.
    Any thread. */
unsigned long windowOfProcess (int processId, const juce::String& title);

/** What the screen shows where the X window `windowId` lies (its part on the screen), read with one
    XGetImage of the root window: the server is never grabbed and no event is waited for, so a
    window that is covered, unmapped or gone yields another picture or an invalid image at once,
    never a frozen display. Raise the window first for a picture of it. Any thread. */
juce::Image pictureOfWindow (unsigned long windowId);

/** Takes the keyboard focus from every window of the display (it follows the pointer's root), as
    when the user works in another application. Any thread. */
void focusNoWindow();
} // namespace varno::testing
