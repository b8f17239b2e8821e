#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace varno
{
/** The application's icon drawn at `size` x `size` pixels from its SVG (the one the desktop
    entry's icon files are made from). A null image when the SVG cannot be read. Message thread. */
juce::Image applicationIcon (int size);

/** Gives `window` (on the desktop, not yet shown) the application's icon and window class, so that
    the desktop shows the icon and groups the window with the application's desktop entry. The
    class is the desktop id; the instance name is the program's name. Message thread. */
void identifyWindow (juce::TopLevelWindow& window);
} // namespace varno
