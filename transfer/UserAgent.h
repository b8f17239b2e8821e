#pragma once

#include <juce_core/juce_core.h>

namespace varno::transfer
{
/** The user-agent text of downloads, of the torrent session and of the web view: application name,
    a space, its version, a space and the operating system's name as the toolkit reports it, in
    parentheses, e.g. "Varno Tavik 3.0.15 (Linux)". Name and version are those of the running
    application object; programs without one (the command-line tools, the tests) use the product's
    own name and version. Safe to call from any thread. */
juce::String userAgent();
} // namespace varno::transfer
