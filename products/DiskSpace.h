#pragma once

#include "products/WritableFolder.h"

#include <juce_core/juce_core.h>

namespace varno::products
{
/** True when the two folders (or, for one that does not exist yet, its nearest existing parent)
    lie on one file system, decided by device id. */
bool onSameVolume (const juce::File& a, const juce::File& b);

/** The folder itself when it exists, else its nearest existing parent. */
juce::File nearestExistingFolder (const juce::File& folder);
} // namespace varno::products
