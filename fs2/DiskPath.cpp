/*
 * Resolves the folder's path through every link with realpath, and returns the unresolved full
 * path when that fails.
 */
#include "fs2/DiskPath.h"

#include <climits>
#include <cstdlib>

namespace varno::fs2
{
juce::String canonicalPath (const juce::File& folder)
{
    char resolved[PATH_MAX];
    if (::realpath (folder.getFullPathName().toRawUTF8(), resolved) != nullptr)
        return juce::String::fromUTF8 (resolved);
    return folder.getFullPathName();
}
} // namespace varno::fs2
