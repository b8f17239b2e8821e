#pragma once

#include <juce_core/juce_core.h>

namespace varno::platform
{
/** Makes `executable` the handler of addresses "<scheme>://...": writes the desktop entry
    $XDG_DATA_HOME/applications/<scheme>.desktop (Exec=<executable> %u, MimeType
    x-scheme-handler/<scheme>;, NoDisplay: a link handler, not a menu entry; the installed
    application's own entry is the one in the menus) and the default-handler line in $XDG_CONFIG_HOME/mimeapps.list,
    keeping every other line of that file. Called at every start; returns false when a file could
    not be written (callers ignore it). Any thread, but not concurrently with itself.

    Windows form: four values under HKEY_CURRENT_USER\Software\Classes\<scheme> (the user's own
    classes, which HKEY_CLASSES_ROOT merges in; no administrator rights needed): "URL Protocol"
    empty, "Content Type" "application/x-<scheme>", the default value of "DefaultIcon" the quoted
    executable path followed by ",1" and that of "shell\open\command" the quoted path followed by
    " %1". False when one of them could not be written; the others are written all the same. */
bool registerUrlScheme (const juce::String& scheme, const juce::String& applicationName, const juce::File& executable);

/** Linux build: the Exec value that runs `executable` with the address: the path (double-quoted with the
    desktop-entry escapes when it holds a reserved character such as a space), then " %u". */
juce::String desktopExecLine (const juce::File& executable);

/** Linux build: `mimeapps` with "<mimeType>=<desktopFile>" set in its [Default Applications] group. */
juce::String withDefaultHandler (const juce::String& mimeapps, const juce::String& mimeType,
                                 const juce::String& desktopFile);
} // namespace varno::platform
