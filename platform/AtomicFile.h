#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace varno::platform
{
/** Replaces `file` with `size` bytes of `data` so that a reader or a crash sees the old content or
    the new, never a mix: the bytes go to a new temporary file beside it (mode exactly 0600, forced
    to the disk), which is then renamed over it. `temporaryName` gives the temporary file's name
    for a random number (a name that exists already is tried again with another number, up to 100
    times); a temporary file that cannot be written is removed. False when the file could not be
    replaced. On Windows the temporary file takes the folder's access list. Any thread. */
bool replaceFileAtomically (const juce::File& file, const char* data, size_t size,
                            const std::function<juce::String (int random)>& temporaryName);

/** What `moveFileWithoutReplacing` did. */
enum class MoveOutcome
{
    moved,
    destinationExists, // nothing was moved
    failed,
};

/** Gives `from` the name `to` in the same folder, unless a file of that name exists, which is never
    replaced (a hard link, then the old name removed, on Linux). Any thread. */
MoveOutcome moveFileWithoutReplacing (const juce::File& from, const juce::File& to);
} // namespace varno::platform
