#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace varno::transfer
{
/** One file a .torrent lists: its path inside the torrent ("/" between components; for a torrent
    of several files it begins with the torrent's name), as the torrent writes it (not checked),
    and its size in bytes. */
struct TorrentEntry
{
    juce::String path;
    juce::int64 size = 0;
};

/** The files of the torrent `torrentFile` describes, in its order, padding entries left out;
    empty when the file cannot be read as a torrent. Reads the file only. Any thread. */
std::vector<TorrentEntry> listTorrentFiles (const juce::File& torrentFile);
} // namespace varno::transfer
