#include "installed/SoundBankFolders.h"
#include "installed/FolderWalk.h"

#include "base/XmlReader.h"
#include "platform/Registry.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>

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
/** Orders names as the upper-cased text compares, ASCII letters folded. */
bool lessIgnoringCase (const std::string& a, const std::string& b)
{
    const auto n = std::min (a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
    {
        const auto ca = (unsigned char) a[i], cb = (unsigned char) b[i];
        const auto ua = (ca >= 'a' && ca <= 'z') ? ca - 32 : ca;
        const auto ub = (cb >= 'a' && cb <= 'z') ? cb - 32 : cb;
        if (ua != ub)
            return ua < ub;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}

/** The file at `path`: a folder's full path as the toolkit keeps it, a separator and a name read
    from the folder, which is a full path already (no "." or ".." component, no doubled or trailing
    separator, no leading "~"), so the toolkit's parsing of the text is skipped. */
juce::File fileAt (const std::string& path)
{
    return juce::File::createFileWithoutCheckingPath (juce::String (juce::CharPointer_UTF8 (path.c_str())));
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
        if (entriesByDepth.size() <= open.size())
            entriesByDepth.emplace_back();
        auto& entries = entriesByDepth[open.size()];
        entries.clear();
        folder.readEntries (entries);
        std::sort (entries.begin(), entries.end(),
                   [] (const auto& a, const auto& b) { return lessIgnoringCase (a.name, b.name); });

        open.push_back (id);
        const auto prefix = path.back() == walk::separator ? path : path + walk::separator;
        for (const auto& [name, type] : entries)
        {
            const bool zyb = walk::endsWithZyb (name.c_str(), name.size());
            if (name == stagingFolderName)
            {
                if (staging != nullptr && type != walk::EntryType::file)
                    staging->addIfNotAlreadyThere (fileAt (prefix + name));
                continue;
            }
            if (type == walk::EntryType::file)
            {
                if (zyb)
                    results.add (fileAt (prefix + name));
                continue;
            }
            if (type == walk::EntryType::folder)
            {
                if (recursive)
                    searchFolder (prefix + name, true);
                continue;
            }
            if (! zyb && ! recursive)
                continue;

            // A symbolic link or an entry of unknown type: look at what it leads to.
            const auto child = prefix + name;
            const auto target = walk::typeOf (child);
            if (target == walk::EntryType::file && zyb)
                results.add (fileAt (child));
            else if (target == walk::EntryType::folder && recursive)
                searchFolder (child, true);
        }
        open.pop_back();
    }

private:
    juce::Array<juce::File>& results;
    juce::Array<juce::File>* staging;
    std::vector<walk::FolderId> open; // folders on the current search path
    // The entries of the folder being searched at each depth (a deque: a deeper level added
    // never moves the lists of the folders above it).
    std::deque<std::vector<walk::Entry>> entriesByDepth;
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
