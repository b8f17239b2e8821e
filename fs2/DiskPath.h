#pragma once

#include <juce_core/juce_core.h>

namespace varno::fs2
{
/** The folder's path on disk with every link resolved (its own path when that fails), so that a
    folder reached again through links is recognised. */
juce::String canonicalPath (const juce::File& folder);
} // namespace varno::fs2
