#pragma once

#include "products/Notifications.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace varno
{
/** What the desktop shows when an operation ends: a title and a line under it (may be empty). */
struct DesktopNotice
{
    juce::String summary;
    juce::String body;

    bool operator== (const DesktopNotice& other) const { return summary == other.summary && body == other.body; }
};

/** The notice for an operation that ended, or nothing when the application is in front (the page
    tells the user then). Installs, updates, integrity checks and uninstalls each have their own
    title, for success and for failure; a failure's line is the error the page is told. Pure. */
std::optional<DesktopNotice> desktopNoticeFor (const products::OperationEnd& end, bool applicationInFront);

/** True when one of the application's windows (the main window, a dialog, a menu) has the keyboard
    focus and is not minimised; the embedded page's window counts as part of the main window.
    Message thread. */
bool applicationInFront();
} // namespace varno
