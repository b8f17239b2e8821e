#pragma once

#include "products/Job.h"

#include <vector>

namespace varno::products
{
/** What the "files" array of a sound bank's product object says about an install: one entry per
    container, each with "name", "size" (bytes, a JSON integer), the first entry with the archive's
    "link" and optional "torrent" and "archiveSize" (the archive's bytes, a JSON integer; anything
    else reads as not declared), and each with an optional "patches" array.

    A patch is an object with "from" (the installed content version it applies to), "link",
    "size" (a JSON integer from 0 to `largestProductSize`) and "digest" (32 lower-case hex digits, the content digest
    of the patched container). A patch without all four, or a "patches" value that is no array, is
    left out with a warning: the job then installs the full archive, as for a page that offers no
    patches. */
struct SoundBankFiles
{
    juce::StringArray names;     ///< the containers' names, in the page's order
    juce::int64 installSize = 0; ///< the entries' sizes added up in order, each sum held within the int64 range
    /** "Invalid size of <name>: <bytes> bytes" for the first entry whose size is below 0 or above
        `largestProductSize`, or "Invalid size of <first name> and the other files: <bytes> bytes in
        all" when the sizes add up to more than that; empty when the sizes can be believed. A
        product with an invalid size is refused: its figures would reserve no space, or all of it. */
    juce::String sizeError;
    juce::String link, torrent;          ///< the first entry's archive link and .torrent link
    juce::int64 archiveSize = 0;         ///< the first entry's "archiveSize" (bytes of the archive); 0 when absent
    std::vector<ContainerPatch> patches; ///< the usable patches, each naming its container
    /** Every entry with the archive that brings its container: its own "link" (and "torrent"),
        or the first entry's when it has none. */
    std::vector<SoundBankEntry> entries;
};

/** The most bytes a product's files may take (16 TiB), alone or together, and the largest patch: no
    sound bank comes near it, and sums of such sizes stay far from the end of the int64 range. */
inline constexpr juce::int64 largestProductSize = juce::int64 (1) << 44;

/** a + b, or the end of the int64 range the sum would pass: sizes from the page and from servers
    are not trusted to add up within it. */
juce::int64 saturatedSum (juce::int64 a, juce::int64 b);

/** Reads a sound bank's "files" array. Throws "Empty Files array" when it has no entries, and the
    texts of productObject (ProductObject.h) when an entry is not an object or its "size" is no
    integer. The names are returned as the page wrote them: they are checked by the caller. Any
    thread. */
SoundBankFiles readSoundBankFiles (const juce::var& files);
} // namespace varno::products
