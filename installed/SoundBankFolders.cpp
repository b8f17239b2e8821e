#include "installed/SoundBankFolders.h"

#include "base/XmlReader.h"
#include "platform/Registry.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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
bool endsWithZyb (const char* name, size_t length)
{
    return length >= 4 && name[length - 4] == '.' && (name[length - 3] | 0x20) == 'z'
           && (name[length - 2] | 0x20) == 'y' && (name[length - 1] | 0x20) == 'b';
}

/** An entry of a folder being searched, with its name's ASCII letters upper-cased: names sort as
    their folded text compares, equal ones by their bytes. */
struct FolderEntry
{
    std::string name;
    std::string folded;
    unsigned char type;

    FolderEntry (const char* entryName, unsigned char entryType) : name (entryName), folded (name), type (entryType)
    {
        for (auto& c : folded)
            if (c >= 'a' && c <= 'z')
                c = (char) (c - 32);
    }

    bool operator<(const FolderEntry& other) const
    {
        const auto order = folded.compare (other.folded);
        return order != 0 ? order < 0 : name < other.name;
    }
};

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
        // One lookup of the path: the folder is opened, then looked at through its descriptor.
        const int descriptor = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0)
            return;
        struct stat info;
        DIR* dir = ::fstat (descriptor, &info) == 0 ? ::fdopendir (descriptor) : nullptr;
        if (dir == nullptr)
        {
            ::close (descriptor);
            return;
        }
        const std::pair<dev_t, ino_t> id{ info.st_dev, info.st_ino };
        if (std::find (open.begin(), open.end(), id) != open.end())
        {
            ::closedir (dir);
            return; // a link back to a folder being searched: a cycle
        }

        // Only what the search can use is kept and put in order: plain files that are not
        // containers are passed over at once. Each depth reuses its list from folder to folder.
        if (entriesByDepth.size() <= open.size())
            entriesByDepth.emplace_back();
        auto& entries = entriesByDepth[open.size()];
        entries.clear();
        while (const auto* entry = ::readdir (dir))
        {
            const auto* name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            if (entry->d_type == DT_REG && ! endsWithZyb (name, std::strlen (name)))
                continue;
            entries.emplace_back (name, entry->d_type);
        }
        ::closedir (dir);
        std::sort (entries.begin(), entries.end());

        open.push_back (id);
        const auto prefix = path.back() == '/' ? path : path + "/";
        for (const auto& [name, folded, type] : entries)
        {
            const bool zyb = endsWithZyb (name.c_str(), name.size());
            if (name == stagingFolderName)
            {
                if (staging != nullptr && type != DT_REG)
                    staging->addIfNotAlreadyThere (fileAt (prefix + name));
                continue;
            }
            if (type == DT_REG)
            {
                if (zyb)
                    results.add (fileAt (prefix + name));
                continue;
            }
            if (type == DT_DIR)
            {
                if (recursive)
                    searchFolder (prefix + name, true);
                continue;
            }
            if (! zyb && ! recursive)
                continue;

            // A symbolic link or an entry of unknown type: look at what it leads to.
            const auto child = prefix + name;
            struct stat target;
            if (::stat (child.c_str(), &target) != 0)
                continue;
            if (S_ISREG (target.st_mode) && zyb)
                results.add (fileAt (child));
            else if (S_ISDIR (target.st_mode) && recursive)
                searchFolder (child, true);
        }
        open.pop_back();
    }

private:
    juce::Array<juce::File>& results;
    juce::Array<juce::File>* staging;
    std::vector<std::pair<dev_t, ino_t>> open; // folders on the current search path
    // The entries of the folder being searched at each depth (a deque: a deeper level added
    // never moves the lists of the folders above it).
    std::deque<std::vector<FolderEntry>> entriesByDepth;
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
