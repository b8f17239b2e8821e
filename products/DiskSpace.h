#pragma once

#include <juce_core/juce_core.h>

namespace varno::products
{
/** Makes sure a folder exists and can be written: creates it with its parents (a folder that
    another thread or process creates at the same moment counts as created), or, when it exists
    without its owner's write bit (or write access), adds the owner's write bit to it and to
    everything inside it (symbolic links are not followed; group and others gain nothing).
    A folder that belongs to another user, or that every user may write to without the sticky bit,
    is refused before anything in it is changed: "Unsafe folder <path>: it belongs to another
    user" or "Unsafe folder <path>: every user can write to it". Throws std::runtime_error
    "Cannot create directory <path> (<reason>)" or "Cannot set write access to directory <path>".
    Any thread. */
void ensureWritableDirectory (const juce::File& folder);

/** True when the two folders (or, for one that does not exist yet, its nearest existing parent)
    lie on one file system, decided by device id. */
bool onSameVolume (const juce::File& a, const juce::File& b);

/** The folder itself when it exists, else its nearest existing parent. */
juce::File nearestExistingFolder (const juce::File& folder);
} // namespace varno::products
