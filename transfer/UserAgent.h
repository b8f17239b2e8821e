#pragma once

#include <juce_core/juce_core.h>

namespace varno::transfer
{
/** The user-agent text of downloads and of the torrent session: application name, a space, its
    version, a space and the operating system's name in parentheses, e.g. "Varno Tavik 3.0.15 (Linux)".
    Name and version are those of the running application object; programs without one (the
    command-line tools) use the product's own name and version. Safe to call from any thread. */
juce::String userAgent();
} // namespace varno::transfer
