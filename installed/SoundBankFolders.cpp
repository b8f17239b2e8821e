#include "installed/SoundBankFolders.h"
#include "installed/FolderWalk.h"

#include "base/XmlReader.h"
#include "platform/Registry.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>

namespace varno::installed
{
const char* const quenraPreferencesKey = "HKEY_CURRENT_USER\\SOFTWARE\\com.varnoaudio\\Quenra\\";
const char* const kelvraPreferencesKey = "HKEY_CURRENT_USER\\SOFTWARE\\net.varno\\Kelvra\\";
const char* const stagingFolderName = ".varno-staging";

namespace
{
juce::String decodeUtf16 (const uint8_t* data, size_t units)
{
    std::vector<juce::CharPointer_UTF16::CharType> text;
    text.reserve (units + 1);
    for (size_t i = 0; i < units; ++i)
    {
        const auto unit = (juce::CharPointer_UTF16::CharType) (data[2 * i] | (data[2 * i + 1] << 8));
        if (unit == 0)
            break;
        text.push_back (unit);
    }
    text.push_back (0);
    return juce::String (juce::CharPointer_UTF16 (text.data()));
}
} // namespace

juce::String decodeRegistryText (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const uint8_t*> (bytes.getData());
    const auto size = bytes.getSize();
    const auto units = size / 2;

    std::string low;
    low.reserve (units + 1);
    for (size_t i = 0; i < size; i += 2)
    {
        if (i + 1 < size && data[i + 1] != 0)
            return decodeUtf16 (data, units);
        low.push_back ((char) data[i]);
    }

    // The 8-bit text ends at its first zero, as the toolkit's raw-text reading does.
    low.resize (std::strlen (low.c_str()));
    if (! juce::CharPointer_UTF8::isValidString (low.data(), (int) low.size()))
        return decodeUtf16 (data, units);
    return juce::String::createStringFromData (low.data(), (int) low.size());
}

void readSoundBankFolders (const juce::String& keyPath, std::vector<SoundBankFolder>& folders)
{
    juce::MemoryBlock bytes;
    if (! platform::Registry::getBinaryValue (keyPath + "SoundBanksFolders", bytes))
        return;

    const auto document = readXml (decodeRegistryText (bytes));
    if (document == nullptr)
        return;

    for (auto* entry : document->getChildIterator())
    {
        const auto path = entry->getStringAttribute ("path");
        SoundBankFolder folder;
        folder.folder = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
        folder.recursive = entry->getBoolAttribute ("recursive", false);
        folders.push_back (folder);
    }
}

std::vector<SoundBankFolder> getSoundBankFolders (const juce::File& installFolder)
{
    return getSoundBankFolders (juce::Array<juce::File>{ installFolder });
}

std::vector<SoundBankFolder> getSoundBankFolders (const juce::Array<juce::File>& libraryFolders)
{
    std::vector<SoundBankFolder> folders;
    readSoundBankFolders (quenraPreferencesKey, folders);

    std::vector<SoundBankFolder> second;
    readSoundBankFolders (kelvraPreferencesKey, second);

    for (const auto& folder : libraryFolders)
        folders.push_back ({ folder, false });

    for (const auto& entry : second)
    {
        auto same = std::find_if (folders.begin(), folders.end(),
                                  [&] (const SoundBankFolder& f) { return f.folder == entry.folder; });
        if (same != folders.end())
            same->recursive = same->recursive || entry.recursive;
        else
            folders.push_back (entry);
    }
    return folders;
}

namespace
{
/** A folder's entries and the order they are visited in: by their names upper-cased (ASCII
    letters folded), compared byte for byte, shorter first; names that fold alike by their own
    bytes. The folded names are made once, all in one text, and their first 8 bytes kept as a
    number, so that sorting mostly compares numbers. */
struct Listing
{
    struct Place
    {
        std::uint64_t head; // the folded name's first 8 bytes, big-endian, zeros after its end
        std::uint32_t entry;
    };

    std::vector<walk::Entry> entries;
    std::string folded;                // every entry's folded name, one after the other
    std::vector<std::string_view> key; // each entry's folded name, in `folded`
    std::vector<Place> order;          // the entries in visiting order

    void clear() { entries.clear(); }

    void sort()
    {
        size_t total = 0;
        for (const auto& entry : entries)
            total += entry.name.size();
        folded.resize (total);
        key.clear();
        order.clear();
        auto* out = folded.data();
        for (std::uint32_t i = 0; i < entries.size(); ++i)
        {
            const auto& name = entries[i].name;
            std::uint64_t head = 0;
            for (size_t c = 0; c < name.size(); ++c)
            {
                out[c] = (name[c] >= 'a' && name[c] <= 'z') ? (char) (name[c] - 32) : name[c];
                if (c < 8)
                    head |= (std::uint64_t) (unsigned char) out[c] << (56 - 8 * c);
            }
            key.emplace_back (out, name.size());
            order.push_back ({ head, i });
            out += name.size();
        }
        // Equal heads: the whole folded names (std::string_view compares unsigned bytes, then
        // lengths), then the names themselves.
        std::sort (order.begin(), order.end(),
                   [this] (const Place& a, const Place& b)
                   {
                       if (a.head != b.head)
                           return a.head < b.head;
                       const auto byKey = key[a.entry].compare (key[b.entry]);
                       return byKey != 0 ? byKey < 0 : entries[a.entry].name < entries[b.entry].name;
                   });
    }
};

/** The file at `path`: a folder's full path as the toolkit keeps it, a separator and a name read
    from the folder, which is a full path already (no "." or ".." component, no doubled or trailing
    separator, no leading "~"), so the toolkit's parsing of the text is skipped. */
juce::File fileAt (const std::string& path)
{
    // ASCII text is taken byte for byte; other text is decoded and written again, as the toolkit's
    // strings are made from UTF-8 (a name that is not UTF-8 reads as the toolkit reads it).
    const bool ascii = std::all_of (path.begin(), path.end(), [] (char c) { return (unsigned char) c < 0x80; });
    const auto* text = path.c_str();
    return juce::File::createFileWithoutCheckingPath (
        ascii ? juce::String (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (text + path.size()))
              : juce::String (juce::CharPointer_UTF8 (text)));
}

class Search
{
public:
    /** Collects containers into `resultsToFill`, and staging folders into `stagingToFill` when
        given (their contents are never searched). */
    explicit Search (juce::Array<juce::File>& resultsToFill, juce::Array<juce::File>* stagingToFill = nullptr)
        : results (resultsToFill), staging (stagingToFill)
    {}

    void searchFolder (const std::string& path, bool recursive)
    {
        walk::OpenFolder folder (path);
        if (! folder.isOpen())
            return;
        const auto id = folder.id();
        if (std::find (open.begin(), open.end(), id) != open.end())
            return; // a link back to a folder being searched: a cycle

        // Only what the search can use is kept and put in order: plain files that are not
        // containers are passed over at once. Each depth reuses its list from folder to folder.
        if (listingByDepth.size() <= open.size())
            listingByDepth.emplace_back();
        auto& listing = listingByDepth[open.size()];
        listing.clear();
        folder.readEntries (listing.entries);
        listing.sort();

        open.push_back (id);
        results.ensureStorageAllocated (results.size() + (int) listing.entries.size());
        // Each entry's path is made in one text that keeps the folder's path as its start.
        auto child = path.back() == walk::separator ? path : path + walk::separator;
        const auto prefixLength = child.size();
        const auto pathOf = [&] (const std::string& name) -> const std::string&
        {
            child.resize (prefixLength);
            child += name;
            return child;
        };
        for (const auto& place : listing.order)
        {
            const auto& [name, type] = listing.entries[place.entry];
            const bool zyb = walk::endsWithZyb (name.c_str(), name.size());
            if (name == stagingFolderName)
            {
                if (staging != nullptr && type != walk::EntryType::file)
                    staging->addIfNotAlreadyThere (fileAt (pathOf (name)));
                continue;
            }
            if (type == walk::EntryType::file)
            {
                if (zyb)
                    results.add (fileAt (pathOf (name)));
                continue;
            }
            if (type == walk::EntryType::folder)
            {
                if (recursive)
                    searchFolder (pathOf (name), true);
                continue;
            }
            if (! zyb && ! recursive)
                continue;

            // A symbolic link or an entry of unknown type: look at what it leads to.
            const auto& linked = pathOf (name);
            const auto target = walk::typeOf (linked);
            if (target == walk::EntryType::file && zyb)
                results.add (fileAt (linked));
            else if (target == walk::EntryType::folder && recursive)
                searchFolder (linked, true);
        }
        open.pop_back();
    }

private:
    juce::Array<juce::File>& results;
    juce::Array<juce::File>* staging;
    std::vector<walk::FolderId> open; // folders on the current search path
    // The entries of the folder being searched at each depth (a deque: a deeper level added
    // never moves the lists of the folders above it).
    std::deque<Listing> listingByDepth;
};
} // namespace

juce::Array<juce::File> findSoundBankFiles (const std::vector<SoundBankFolder>& folders)
{
    juce::Array<juce::File> results;
    Search search (results);
    for (const auto& folder : folders)
    {
        const auto path = folder.folder.getFullPathName();
        if (path.isEmpty())
            continue;
        search.searchFolder (path.toStdString(), folder.recursive);
    }
    return results;
}

juce::Array<juce::File> findStagingFolders (const std::vector<SoundBankFolder>& folders)
{
    juce::Array<juce::File> containers, staging;
    Search search (containers, &staging);
    for (const auto& folder : folders)
    {
        const auto path = folder.folder.getFullPathName();
        if (path.isNotEmpty())
            search.searchFolder (path.toStdString(), folder.recursive);
    }
    return staging;
}
} // namespace varno::installed
