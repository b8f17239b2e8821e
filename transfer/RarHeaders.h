#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <vector>

namespace varno::transfer
{
/** What the UnRAR library's interface leaves out about one file entry, read from the entry's
    header in the archive file itself. */
struct RarEntryFacts
{
    /** A kept earlier version of a file (listed by the library as "name;N" beside "name"). */
    bool earlierVersion = false;
    /** The rest of a file that began in the previous volume. While extracting, the library reads
        it as part of that file and never hands its header out. */
    bool continued = false;
    /** The target of a symbolic link stored the older way (archives of format 1.5 to 4.x made on
        Unix), which keeps the target as the entry's data; nothing for every other entry. */
    std::optional<std::string> oldStyleLinkTarget;
};

/** The facts of every file entry whose header is in `volume` (one file of an archive, a single
    archive or one volume of several), in the order of their headers: the order in which the
    library reads them. Service headers are not entries. Empty when the file is not an archive of
    a format this reader knows, or its headers are encrypted; an entry whose header cannot be read
    ends the list. Reads the file; any thread. */
std::vector<RarEntryFacts> readRarEntryFacts (const juce::File& volume);
} // namespace varno::transfer
