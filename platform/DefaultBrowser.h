#pragma once

#include <juce_core/juce_core.h>

namespace varno::platform
{
/** Hands an address to the desktop's default handler (xdg-open), as a browser link would be opened.

    Like the toolkit's launch in the default browser, text that holds an "@" and no ":" gets
    "mailto:" in front, so that a mail address opens the mail program. Unlike it, the address is
    passed to xdg-open as one argument, never through a shell and never run as a program itself,
    because it comes from the web page. xdg-open is looked up on PATH and runs in a session of its
    own; the call does not wait for it. Returns false when xdg-open cannot be started or the text is
    empty. Any thread. */
bool launchInDefaultBrowser (const juce::String& address);
} // namespace varno::platform
