#include "installed/SoundBankLibrary.h"

#include "installed/ZybContainer.h"

#include "base/ChildPath.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace varno::installed
{
namespace
{
using Format = IndexedContainer::Format;

std::string text (const juce::String& s)
{
    return s.toStdString();
}

/** The UTF-8 text of `s`, where `s` keeps it. */
std::string_view view (const juce::String& s)
{
    const auto* bytes = s.toRawUTF8();
    return { bytes, std::strlen (bytes) };
}

/** Whether the full path `path` names an entry directly inside the folder of full path `folder`
    (full paths as the system writes them: "\\" between the names on Windows). */
bool directlyIn (std::string_view path, std::string_view folder)
{
    const auto separator = static_cast<char> (juce::File::getSeparatorChar());
    if (folder.empty() || path.size() <= folder.size() || path.compare (0, folder.size(), folder) != 0)
        return false;
    auto rest = path.substr (folder.size());
    if (folder.back() != separator)
    {
        if (rest.front() != separator)
            return false;
        rest.remove_prefix (1);
    }
    return ! rest.empty() && rest.find (separator) == std::string_view::npos;
}

/** A container found in a folder, or remembered in an offline folder's index. */
struct Entry
{
    juce::File file;
    IndexedContainer info; // format unknown until a product needs it
    bool direct = false;   // directly in the searched folder, not in a subfolder of it
    // While the folder is looked at: what its index recorded of a file of this name, if anything.
    const IndexedContainer* before = nullptr;

    /** The file's name, kept by `file`'s path (which moves with the entry, its text staying put). */
    std::string_view name() const
    {
        const auto path = view (file.getFullPathName());
        return path.substr (path.rfind (walk::separator) + 1);
    }
};

/** One searched folder: what it holds now, or what its index says it held. */
struct FolderScan
{
    SoundBankFolder folder;
    bool library = false; // one of the library folders, with an index of its own
    bool offline = false;
    bool unseen = false;               // a library folder never seen and not there: passed over
    std::optional<FolderIndex> stored; // a library folder's index as it was read
    std::vector<Entry> entries;
    std::unordered_map<std::string_view, size_t> byName; // the first entry of each name
    std::unique_ptr<walk::FolderFacts> facts;            // the folder opened while its containers are looked at

    Entry* find (const juce::String& name)
    {
        const auto hit = byName.find (view (name));
        return hit != byName.end() ? &entries[hit->second] : nullptr;
    }

    void addEntry (Entry entry)
    {
        entries.push_back (std::move (entry));
        byName.emplace (entries.back().name(), entries.size() - 1);
    }
};

/** Runs `task (i)` for every `i` below `count` on up to as many threads as the machine has cores,
    the calling one among them; each thread takes the next `i` not yet taken. Once every thread
    has ended, rethrows the first exception a task threw. */
template <typename Task>
void forEachInParallel (size_t count, const Task& task)
{
    std::atomic<size_t> next{ 0 };
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto work = [&]
    {
        for (size_t i; (i = next++) < count;)
        {
            try
            {
                task (i);
            }
            catch (...)
            {
                const std::lock_guard<std::mutex> lock (failureLock);
                if (failure == nullptr)
                    failure = std::current_exception();
            }
        }
    };
    const auto threads = std::min<size_t> (count, std::max (1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
    {
        try
        {
            helpers.emplace_back (work);
        }
        catch (const std::system_error&)
        {
            break; // no thread to be had: the ones there do the work
        }
    }
    work();
    for (auto& helper : helpers)
        helper.join();
    if (failure != nullptr)
        std::rethrow_exception (failure);
}

/** Points each container directly in a folder to its record in the folder's index: in step with
    the index while the names agree (an unchanged folder lists its containers in the order its
    index keeps them), by name once they do not. */
void findIndexRecords (std::vector<Entry>& entries, const FolderIndex& index)
{
    const auto& records = index.containers;
    size_t next = 0;
    bool inStep = true;
    for (auto& entry : entries)
    {
        if (! entry.direct)
            continue;
        inStep = next < records.size() && view (records[next].name) == entry.name();
        if (! inStep)
            break;
        entry.before = &records[next++];
    }
    if (inStep)
        return;
    const StoredContainers byName (&index);
    for (auto& entry : entries)
        if (entry.direct)
            entry.before = byName.find (entry.name());
}

/** Reads a folder's index (when it is a library folder) and decides its presence; lists what a
    present folder holds, what an offline one held. */
void listFolder (FolderScan& scan, const juce::Array<juce::File>& libraryFolders)
{
    const auto& folder = scan.folder.folder;
    scan.library = libraryFolders.contains (folder);
    if (scan.library)
    {
        scan.stored = readFolderIndex (folder);
        const auto presence = folderPresence (folder, scan.stored);
        scan.unseen = presence == FolderPresence::unseen;
        scan.offline = presence == FolderPresence::offline;
        if (scan.unseen)
            return;
    }
    if (scan.offline)
    {
        for (const auto& container : scan.stored->containers)
            if (const auto file = childFile (folder, container.name); file.has_value())
                scan.addEntry ({ *file, container, true });
        return;
    }

    const auto folderPath = view (folder.getFullPathName());
    auto files = findSoundBankFiles ({ scan.folder });
    scan.entries.reserve ((size_t) files.size());
    scan.byName.reserve ((size_t) files.size());
    for (auto& file : files)
    {
        Entry entry{ std::move (file), {}, false };
        entry.direct = directlyIn (view (entry.file.getFullPathName()), folderPath);
        scan.addEntry (std::move (entry));
    }
    scan.facts = std::make_unique<walk::FolderFacts> (std::string (folderPath));
    if (scan.stored.has_value())
        findIndexRecords (scan.entries, *scan.stored);
}

/** Looks at the containers `begin` to `end` of a present folder's entries: each one directly in
    it is compared with what its index recorded of it, looked up relative to the folder. */
void lookAtEntries (FolderScan& scan, size_t begin, size_t end)
{
    const StoredContainers none (nullptr);
    for (auto i = begin; i < end; ++i)
    {
        auto& entry = scan.entries[i];
        entry.info = entry.direct ? lookAtContainer (*scan.facts, entry.name().data(), entry.before) // the path's end
                                  : lookAtContainer (entry.file, none);
        entry.before = nullptr;
    }
}

/** The scan of every folder, in search order. */
class Scan
{
public:
    /** Lists the folders one task a folder, then looks at their containers in runs of a few
        hundred, spread over the machine's cores: a library of thousands of containers asks the
        file system about each one. */
    Scan (const std::vector<SoundBankFolder>& folders, const juce::Array<juce::File>& libraryFolders)
        : scans (folders.size())
    {
        forEachInParallel (folders.size(),
                           [&] (size_t i)
                           {
                               scans[i].folder = folders[i];
                               listFolder (scans[i], libraryFolders);
                           });
        scans.erase (std::remove_if (scans.begin(), scans.end(), [] (const FolderScan& scan) { return scan.unseen; }),
                     scans.end());

        struct Run
        {
            FolderScan* scan;
            size_t begin, end;
        };
        constexpr size_t runLength = 256;
        std::vector<Run> runs;
        for (auto& scan : scans)
            if (! scan.offline)
                for (size_t begin = 0; begin < scan.entries.size(); begin += runLength)
                    runs.push_back ({ &scan, begin, std::min (begin + runLength, scan.entries.size()) });
        forEachInParallel (runs.size(), [&] (size_t i) { lookAtEntries (*runs[i].scan, runs[i].begin, runs[i].end); });
        for (auto& scan : scans)
            scan.facts.reset();
    }

    std::vector<FolderScan>& folders() { return scans; }

    /** Whether the entry counts as a container, looking at it once; warns of those that do not. */
    bool usable (Entry& entry)
    {
        // On a copy: the toolkit converts a file's path in place on Windows when it opens the file,
        // which may move the text that the folder's lookup by name points into.
        identifyContainer (entry.info, juce::File (entry.file));
        const auto first = [&] { return warned.insert (text (entry.file.getFullPathName())).second; };
        switch (entry.info.format)
        {
            case Format::current:
                if (entry.info.damaged && first())
                    spdlog::warn ("{} is damaged", text (entry.file.getFullPathName()));
                return ! entry.info.damaged;
            case Format::older:
                if (first())
                    spdlog::warn ("{} is an ZYB version 1", text (entry.file.getFullPathName()));
                return true;
            case Format::foreign:
            case Format::unknown: break;
        }
        if (first())
            spdlog::warn ("{} is not an ZYB", text (entry.file.getFullPathName()));
        return false;
    }

    /** Stores the refreshed index of every present library folder whose content changed. */
    void storeIndexes()
    {
        for (auto& scan : scans)
        {
            if (! scan.library || scan.offline)
                continue;
            // The folder's own containers, not those of its subfolders (a player may search it deeper).
            std::vector<IndexedContainer> containers;
            for (const auto& entry : scan.entries)
                if (entry.direct)
                    containers.push_back (entry.info);
            const auto index = folderIndexOf (scan.folder.folder, std::move (containers));
            if (! scan.stored.has_value() || ! scan.stored->sameContent (index))
                writeFolderIndex (index);
        }
    }

private:
    std::vector<FolderScan> scans;
    std::set<std::string> warned;
};

/** The files of a bank chosen from one place, and its version. */
struct Choice
{
    juce::Array<juce::File> paths;
    juce::String version{ "0.0.0" };
    const FolderScan* folder = nullptr;
};

void addToChoice (Choice& choice, const Entry& entry)
{
    choice.paths.add (entry.file);
    if (entry.info.format == Format::current && entry.info.version.isNotEmpty())
        choice.version = entry.info.version;
}

/** The bank when every one of its files is a usable container of `folder`. */
std::optional<Choice> completeIn (Scan& scan, FolderScan& folder, const juce::StringArray& names)
{
    Choice choice;
    choice.folder = &folder;
    choice.paths.ensureStorageAllocated (names.size());
    for (const auto& name : names)
    {
        auto* found = folder.find (name);
        if (found == nullptr)
            return std::nullopt;
        auto& entry = *found;
        // What the index knows of an offline folder's files: foreign and damaged ones never count.
        const bool counts =
            folder.offline ? entry.info.format != Format::foreign && ! entry.info.damaged : scan.usable (entry);
        if (! counts)
            return std::nullopt;
        addToChoice (choice, entry);
    }
    return choice;
}

/** The newest of the choices (the first of equal ones), null when there is none; the others are
    logged when `logOthers`. */
Choice* newest (std::vector<Choice>& choices, const SoundBankProduct& product, bool logOthers)
{
    if (choices.empty())
        return nullptr;
    size_t best = 0;
    for (size_t i = 1; i < choices.size(); ++i)
        if (compareVersions (choices[i].version, choices[best].version) > 0)
            best = i;
    if (! logOthers || choices.size() == 1)
        return &choices[best];
    // A folder searched twice (listed by a player too) is named once.
    std::set<std::string> named{ text (choices[best].folder->folder.folder.getFullPathName()) };
    for (const auto& choice : choices)
        if (const auto folder = text (choice.folder->folder.folder.getFullPathName()); named.insert (folder).second)
            spdlog::info ("Soundbank: {} version {} also in {}, not used", text (product.name), text (choice.version),
                          folder);
    return &choices[best];
}

void resolve (Scan& scan, SoundBankProduct& product, bool logOthers)
{
    product.installed = false;
    if (product.files.isEmpty())
        return;

    std::vector<Choice> present, offline;
    for (auto& folder : scan.folders())
        if (auto choice = completeIn (scan, folder, product.files))
            (folder.offline ? offline : present).push_back (std::move (*choice));

    auto* chosen = newest (present, product, logOthers);
    Choice spread;
    if (chosen == nullptr)
    {
        // Files spread over several folders count as the players see them: the first of each name.
        for (const auto& name : product.files)
            for (auto& folder : scan.folders())
                if (auto* entry = folder.offline ? nullptr : folder.find (name))
                {
                    if (scan.usable (*entry))
                        addToChoice (spread, *entry);
                    break;
                }
        product.paths = spread.paths;
        if (spread.paths.size() == product.files.size())
            chosen = &spread;
    }
    if (chosen == nullptr)
    {
        chosen = newest (offline, product, logOthers);
        product.offline = chosen != nullptr;
    }
    if (chosen == nullptr)
        return;

    product.installed = true;
    product.paths = std::move (chosen->paths);
    product.installedVersion = chosen->version;
    product.folder =
        chosen->folder != nullptr ? chosen->folder->folder.folder : product.paths.getFirst().getParentDirectory();
}

void logResults (const std::vector<SoundBankProduct>& products)
{
    spdlog::info ("--------Soundbanks----------");
    for (const auto& product : products)
    {
        if (product.offline)
            spdlog::info ("Soundbank: {} installed: {} available: {} offline, last seen in {}", text (product.name),
                          text (product.installedVersion), text (product.version),
                          text (product.folder.getFullPathName()));
        else if (product.installed)
            spdlog::info ("Soundbank: {} installed: {} available: {}", text (product.name),
                          text (product.installedVersion), text (product.version));
        else
            spdlog::info ("Soundbank: {} not installed / available: {}", text (product.name), text (product.version));

        if (! product.paths.isEmpty() && product.paths.size() < product.files.size())
            spdlog::warn ("Soundbank: Partial install");

        // A bank whose files all lie in one folder names the folder; a bank found in parts or
        // spread over folders names each file, found or not.
        if (product.paths.isEmpty())
        {
            if (! product.files.isEmpty())
                spdlog::info ("Soundbank: No file found");
            continue;
        }
        const bool inOneFolder = product.installed && ! product.offline
                                 && std::all_of (product.paths.begin(), product.paths.end(),
                                                 [&] (const juce::File& path) {
                                                     return directlyIn (view (path.getFullPathName()),
                                                                        view (product.folder.getFullPathName()));
                                                 });
        if (inOneFolder)
        {
            spdlog::info ("Soundbank: Files found in {}", text (product.folder.getFullPathName()));
            continue;
        }
        // The first path of each name, each path's name taken once.
        std::unordered_map<std::string, const juce::File*> byName;
        for (const auto& path : product.paths)
            byName.emplace (text (path.getFileName()), &path);
        for (const auto& name : product.files)
        {
            if (const auto hit = byName.find (text (name)); hit != byName.end())
                spdlog::info ("Soundbank: File found: {}", text (hit->second->getFullPathName()));
            else
                spdlog::info ("Soundbank: File not found: {}", text (name));
        }
    }
}
} // namespace

int compareVersions (const juce::String& a, const juce::String& b)
{
    const auto left = juce::StringArray::fromTokens (a, ".", "");
    const auto right = juce::StringArray::fromTokens (b, ".", "");
    for (int i = 0; i < juce::jmax (left.size(), right.size()); ++i)
    {
        const auto x = left[i].getLargeIntValue(), y = right[i].getLargeIntValue();
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

juce::String offlineFolderError (const juce::File& folder)
{
    if (folderPresence (folder, readFolderIndex (folder)) != FolderPresence::offline)
        return {};
    return "The library folder " + folder.getFullPathName()
           + " is not there (is its drive connected?): connect it, or remove the folder from the library";
}

SoundBankLibrary::SoundBankLibrary (juce::File installFolder) : libraryFolders ({ std::move (installFolder) }) {}

SoundBankLibrary::SoundBankLibrary (juce::Array<juce::File> folders) : libraryFolders (std::move (folders)) {}

std::vector<SoundBankFolder> SoundBankLibrary::getSoundBankFolders() const
{
    return installed::getSoundBankFolders (libraryFolders);
}

void SoundBankLibrary::scanSoundBanks (std::vector<SoundBankProduct>& products, bool logDetails) const
{
    scan (products, logDetails, true);
}

void SoundBankLibrary::scan (std::vector<SoundBankProduct>& products, bool logDetails, bool logCopies) const
{
    Scan found (getSoundBankFolders(), libraryFolders);
    if (logDetails)
    {
        spdlog::info ("--------ZYB Directories----------");
        for (const auto& folder : getSoundBankFolders())
            spdlog::info ("Path: {} recursive: {}", text (folder.folder.getFullPathName()), folder.recursive);
        for (const auto& folder : found.folders())
            if (folder.offline)
                spdlog::info ("Offline: {} (last seen on {})", text (folder.folder.folder.getFullPathName()),
                              text (folder.stored->volume));
        // A count a folder: a library of thousands would fill the log with names at every listing.
        spdlog::info ("--------Found ZYB----------");
        for (const auto& folder : found.folders())
            if (! folder.offline)
                spdlog::info ("{} ZYB in {}", folder.entries.size(), text (folder.folder.folder.getFullPathName()));
    }

    for (auto& product : products)
        resolve (found, product, logCopies);
    found.storeIndexes();

    if (logDetails)
        logResults (products);
}

void SoundBankLibrary::deleteSoundBanks (const juce::StringArray& fileNames) const
{
    std::vector<SoundBankProduct> bank (1);
    bank.front().files = fileNames;
    scan (bank, false, false);
    const auto& product = bank.front();
    if (product.offline)
        throw std::runtime_error (offlineFolderError (product.folder).toStdString());
    for (const auto& file : product.paths)
        file.deleteFile();
}

std::vector<SoundBankLibrary::FolderState> SoundBankLibrary::describeLibraryFolders() const
{
    std::vector<FolderState> states;
    for (const auto& folder : libraryFolders)
    {
        FolderState state;
        state.folder = folder;
        state.isDefault = states.empty();
        auto index = readFolderIndex (folder);
        state.presence = folderPresence (folder, index);
        if (state.presence == FolderPresence::present)
        {
            auto now = indexFolderNow (folder, index);
            if (! index.has_value() || ! index->sameContent (now))
                writeFolderIndex (now);
            index = now;
            state.freeBytes = folder.getBytesFreeOnVolume();
        }
        if (index.has_value())
        {
            state.volume = index->volume;
            state.containers = (int) index->containers.size();
            for (const auto& container : index->containers)
                state.damaged += container.damaged ? 1 : 0;
        }
        states.push_back (state);
    }
    return states;
}
} // namespace varno::installed
