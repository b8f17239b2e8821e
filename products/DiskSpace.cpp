/*
 * Finds a path's nearest existing folder and compares two such folders' volume ids.
 */
#include "products/DiskSpace.h"

#include "platform/Volume.h"

namespace varno::products
{
juce::File nearestExistingFolder (const juce::File& folder)
{
    auto result = folder;
    // Stops at the root, whose parent is itself.
    while (! result.exists() && result.getParentDirectory() != result)
        result = result.getParentDirectory();
    return result;
}

bool onSameVolume (const juce::File& a, const juce::File& b)
{
    const auto volumeA = platform::volumeIdOf (nearestExistingFolder (a));
    // Two unknown ids would compare equal, so an unknown first id counts as different volumes.
    return volumeA.has_value() && volumeA == platform::volumeIdOf (nearestExistingFolder (b));
}
} // namespace varno::products
