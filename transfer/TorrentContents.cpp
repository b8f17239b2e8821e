/*
 * Loads a .torrent with libtorrent and lists its non-padding files as UTF-8 paths with their
 * sizes.
 */
#include "transfer/TorrentContents.h"

#include <libtorrent/torrent_info.hpp>

namespace varno::transfer
{
std::vector<TorrentEntry> listTorrentFiles (const juce::File& torrentFile)
{
    lt::error_code ec;
    const lt::torrent_info info (torrentFile.getFullPathName().toStdString(), ec);
    std::vector<TorrentEntry> entries;
    // A load error yields an empty list, the same answer as a torrent with no real files.
    if (ec)
        return entries;
    const auto& storage = info.files();
    for (const auto index : storage.file_range())
        if (! storage.pad_file_at (index))
            entries.push_back (
                { juce::String::fromUTF8 (storage.file_path (index).c_str()), storage.file_size (index) });
    return entries;
}
} // namespace varno::transfer
