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
    On Windows the owner's write bit is the read-only attribute, which is cleared in the same way
    (links and junctions are not followed); the folder's owner and access list are not looked at
    yet. Any thread. */
void ensureWritableDirectory (const juce::File& folder);
} // namespace varno::products
