#pragma once

#include <juce_core/juce_core.h>

namespace varno::support
{
/** Writes the bundle's bytes to `destination` so that it holds the whole bundle or what it held
    before: a new temporary file beside it, readable by its owner only (Linux: mode 0600; Windows:
    the folder's access list), forced to the disk and renamed over it. Empty when written, else the
    system's reason. */
juce::String writeBundleFile (const juce::File& destination, const juce::MemoryBlock& bytes);

/** The user and group ids an archive entry of this user carries (0 where the system has none). */
juce::int64 bundleUserId();
juce::int64 bundleGroupId();
} // namespace varno::support
