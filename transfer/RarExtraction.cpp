#include "transfer/RarExtraction.h"

#include "base/ChildPath.h"
#include "transfer/LocalFiles.h"
#include "transfer/RarHeaders.h"

#include <unrar/dll.hpp>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace varno::transfer
{
int CALLBACK rarCallback (UINT message, LPARAM userData, LPARAM p1, LPARAM p2);

namespace
{
// Closes the archive on every path out.
class Archive
{
public:
    explicit Archive (const juce::File& file) : path (file.getFullPathName())
    {
        RAROpenArchiveDataEx data{};
        data.ArcNameW = const_cast<wchar_t*> (path.toWideCharPointer());
        data.OpenMode = RAR_OM_EXTRACT;
        handle = RAROpenArchiveEx (&data);
        if (handle == nullptr || data.OpenResult != ERAR_SUCCESS)
        {
            close();
            throw std::runtime_error ("RAR: Cannot open file: " + path.toStdString());
        }
    }

    ~Archive() { close(); }
    Archive (const Archive&) = delete;
    Archive& operator= (const Archive&) = delete;

    void close()
    {
        if (handle != nullptr)
            RARCloseArchive (handle);
        handle = nullptr;
    }

    HANDLE get() const { return handle; }
    const juce::String path;

private:
    HANDLE handle = nullptr;
};

// An entry's header with room for a link's target.
struct EntryHeader
{
    EntryHeader()
    {
        data.RedirName = redirectTarget.data();
        data.RedirNameSize = static_cast<unsigned int> (redirectTarget.size());
    }

    juce::String name() const { return juce::String (data.FileNameW); }
    juce::String linkTarget() const { return data.RedirType != 0 ? juce::String (data.RedirName) : juce::String(); }
    /** The size the header declares; one past the int64 range (no size a file here can have)
        counts as the largest. */
    juce::int64 unpackedSize() const
    {
        const auto size = (static_cast<std::uint64_t> (data.UnpSizeHigh) << 32) | data.UnpSize;
        constexpr auto largest = std::numeric_limits<juce::int64>::max();
        return size > static_cast<std::uint64_t> (largest) ? largest : static_cast<juce::int64> (size);
    }

    RARHeaderDataEx data{};
    std::vector<wchar_t> redirectTarget = std::vector<wchar_t> (4096, 0);
};

// Hands out the facts the library leaves out for each entry it reads, following it from volume to
// volume (the headers of one volume come in the order the library reads them).
class EntryFacts
{
public:
    /** The facts of the entry whose header was just read; nothing when they are unknown. */
    const RarEntryFacts* next (const EntryHeader& header)
    {
        const juce::String volume (header.data.ArcNameW);
        if (volume != currentVolume)
        {
            currentVolume = volume;
            facts = readRarEntryFacts (juce::File (volume));
            index = 0;
        }
        // While extracting, the library reads the rest of a file split across volumes itself:
        // the first entry it hands out from a volume is then the one after that rest.
        auto position = index++;
        while (position < facts.size() && facts[position].continued && (header.data.Flags & RHDF_SPLITBEFORE) == 0)
            position = index++;
        return position < facts.size() ? &facts[position] : nullptr;
    }

private:
    juce::String currentVolume;
    std::vector<RarEntryFacts> facts;
    size_t index = 0;
};

bool isEarlierVersion (const RarEntryFacts* facts)
{
    return facts != nullptr && facts->earlierVersion;
}

int readHeader (Archive& archive, EntryHeader& header)
{
    header.redirectTarget.assign (header.redirectTarget.size(), 0);
    return RARReadHeaderEx (archive.get(), &header.data);
}

std::string codeText (int code)
{
    return (rarErrorName (code) + " " + juce::String (code)).toStdString();
}

// True when `name`, taken relative to a folder, stays inside it: not absolute, and no empty, "."
// or ".." component whichever separator the archive used.
bool staysInsideFolder (const juce::String& name)
{
    return isSafeRelativeName (name, NameSeparators::slashAndBackslash);
}

// The kinds of link entry the library reports (RARHeaderDataEx::RedirType).
constexpr unsigned int unixSymlink = 1;
constexpr unsigned int windowsSymlink = 2;

// True when the link entry `name` with `target` leads to a place inside the folder it is
// extracted into. A hard link or a file copy names another entry of the archive, which must stay
// inside as every name does. A symbolic link's target is taken from the link's own folder: it
// may climb out of that folder with leading ".." components, never above the destination, and
// then only descend. A ".." further on is refused: it would climb from wherever an earlier link
// led, which only the disk knows.
bool linkStaysInside (const juce::String& name, const juce::String& target, unsigned int kind)
{
    if (kind != unixSymlink && kind != windowsSymlink)
        return staysInsideFolder (target);
    if (target.isEmpty() || target.startsWithChar ('/') || target.startsWithChar ('\\')
        || (target.length() >= 2 && target[1] == ':'))
        return false;

    juce::StringArray folders;
    folders.addTokens (name, "/\\", "");
    folders.removeEmptyStrings();
    folders.removeRange (folders.size() - 1, 1); // the link itself
    juce::StringArray parts;
    parts.addTokens (target, "/\\", "");
    bool climbing = true;
    for (const auto& part : parts)
    {
        if (part.isEmpty() || part == ".")
            continue;
        if (part != "..")
            climbing = false;
        else if (! climbing || folders.isEmpty())
            return false;
        else
            folders.removeRange (folders.size() - 1, 1);
    }
    return true;
}

// The first folder on the way from `folder` down to `file` (exclusive) that is a symbolic link:
// an entry is never written through a link, which an earlier entry may have made.
std::optional<juce::File> linkOnTheWay (const juce::File& folder, const juce::File& file)
{
    std::optional<juce::File> found;
    for (auto parent = file.getParentDirectory(); parent.isAChildOf (folder); parent = parent.getParentDirectory())
    {
        if (isSymbolicLink (parent))
            found = parent;
    }
    return found;
}

} // namespace

int CALLBACK rarCallback (UINT message, LPARAM userData, LPARAM p1, LPARAM p2)
{
    auto& context = *reinterpret_cast<RarProgressContext*> (userData);
    if (context.stopRequested->load())
        return -1;

    switch (message)
    {
        case UCM_PROCESSDATA:
        {
            if (context.digest != nullptr)
                context.digest->add (reinterpret_cast<const void*> (p1), static_cast<size_t> (p2));
            context.processedBytes += static_cast<std::uint64_t> (p2);
            const auto processed = static_cast<double> (context.processedBytes);
            const auto elapsedMs = static_cast<double> (juce::Time::currentTimeMillis() - context.startTimeMs);
            context.progress->store ((processed + 1.0) / (static_cast<double> (context.totalBytes) + 1.0));
            context.speed->store ((processed + 1.0) / (elapsedMs * 0.001 + 1.0));
            return 1;
        }
        case UCM_NEEDPASSWORD:
        case UCM_NEEDPASSWORDW: return -1;
        case UCM_CHANGEVOLUME:
        case UCM_CHANGEVOLUMEW:
            // The library asks only when the next volume is not beside the archive: answering that
            // it is there would make it ask again without end.
            return p2 == RAR_VOL_ASK ? -1 : 1;
        default: return 1;
    }
}

juce::String rarErrorName (int code)
{
    switch (code)
    {
        case ERAR_BAD_DATA: return "ERAR_BAD_DATA";
        case ERAR_BAD_ARCHIVE: return "ERAR_BAD_ARCHIVE";
        case ERAR_UNKNOWN_FORMAT: return "ERAR_UNKNOWN_FORMAT";
        case ERAR_EOPEN: return "ERAR_EOPEN";
        case ERAR_ECREATE: return "ERAR_ECREATE";
        case ERAR_ECLOSE: return "ERAR_ECLOSE";
        case ERAR_EREAD: return "ERAR_EREAD";
        case ERAR_EWRITE: return "ERAR_EWRITE";
        case ERAR_SMALL_BUF: return "ERAR_SMALL_BUF";
        case ERAR_UNKNOWN: return "ERAR_UNKNOWN";
        case ERAR_MISSING_PASSWORD: return "ERAR_MISSING_PASSWORD";
        case ERAR_EREFERENCE: return "ERAR_EREFERENCE";
        case ERAR_BAD_PASSWORD: return "ERAR_BAD_PASSWORD";
        default: return {};
    }
}

juce::int64 getRarUnpackedSize (const juce::File& archive)
{
    Archive rar (archive);
    EntryHeader header;
    EntryFacts facts;
    juce::int64 total = 0;
    for (;;)
    {
        const int read = readHeader (rar, header);
        if (read == ERAR_END_ARCHIVE)
            return total;
        if (read != ERAR_SUCCESS)
            throw std::runtime_error ("RAR: Header Error: " + codeText (read)
                                      + " computing size: " + rar.path.toStdString());

        // A file split across volumes has a header in each; its size counts once. Earlier
        // versions of a file are not extracted.
        if ((header.data.Flags & RHDF_SPLITBEFORE) == 0 && ! isEarlierVersion (facts.next (header)))
            if (__builtin_add_overflow (total, header.unpackedSize(), &total)) // declared sizes may add up past it
                total = std::numeric_limits<juce::int64>::max();
        const int skipped = RARProcessFile (rar.get(), RAR_SKIP, nullptr, nullptr);
        if (skipped != ERAR_SUCCESS)
            throw std::runtime_error ("RAR: Process Error: " + codeText (skipped)
                                      + " computing size: " + rar.path.toStdString());
    }
}

void extractRar (const juce::File& archive, const juce::File& destinationFolder, std::atomic<bool>& stopRequested,
                 std::atomic<double>& progress, std::atomic<double>& speed, StreamedDigests* digests)
{
    RarProgressContext context;
    context.startTimeMs = juce::Time::currentTimeMillis();
    context.totalBytes = static_cast<std::uint64_t> (getRarUnpackedSize (archive));
    context.stopRequested = &stopRequested;
    context.progress = &progress;
    context.speed = &speed;

    Archive rar (archive);
    const auto destination = destinationFolder.getFullPathName();
    EntryHeader header;
    EntryFacts facts;
    std::optional<BackgroundBodyDigest> digest;
    for (;;)
    {
        const int read = readHeader (rar, header);
        if (read == ERAR_END_ARCHIVE)
            return;
        if (read != ERAR_SUCCESS)
            throw std::runtime_error ("RAR: Header Error: " + codeText (read) + " extracting: " + rar.path.toStdString()
                                      + " to: " + destination.toStdString());

        // As the archiver extracts by default: the current version of each file only.
        const auto* entryFacts = facts.next (header);
        if (isEarlierVersion (entryFacts))
        {
            const int skipped = RARProcessFile (rar.get(), RAR_SKIP, nullptr, nullptr);
            if (skipped != ERAR_SUCCESS)
                throw std::runtime_error ("RAR: Process Error: " + codeText (skipped) + " extracting: "
                                          + rar.path.toStdString() + " [File:" + header.name().toStdString()
                                          + "] to: " + destination.toStdString());
            continue;
        }

        const auto name = header.name();
        auto target = header.linkTarget();
        // A link of the older kind keeps its target as its data, which the library does not show.
        if (header.data.RedirType != 0 && target.isEmpty() && entryFacts != nullptr && entryFacts->oldStyleLinkTarget)
            target = juce::String::fromUTF8 (entryFacts->oldStyleLinkTarget->c_str());
        const auto extracted = staysInsideFolder (name) ? childPath (destinationFolder, name) : std::nullopt;
        if (! extracted.has_value() || linkOnTheWay (destinationFolder, *extracted).has_value()
            || (header.data.RedirType != 0 && ! linkStaysInside (name, target, header.data.RedirType)))
            throw std::runtime_error ("RAR: Unsafe entry name: " + name.toStdString()
                                      + (target.isNotEmpty() ? " -> " + target.toStdString() : std::string())
                                      + " in: " + rar.path.toStdString());

        // Whatever was known of a file of this name is stale once it is written again.
        const bool digested = digests != nullptr && header.data.RedirType == 0 && digests->wants (*extracted);
        if (digests != nullptr)
            digests->forget (*extracted);
        if (digested)
        {
            if (! digest.has_value())
                digest.emplace();
            digest->begin();
        }
        context.digest = digested ? &*digest : nullptr;

        RARSetCallback (rar.get(), rarCallback, reinterpret_cast<LPARAM> (&context));
        const int processed =
            RARProcessFileW (rar.get(), RAR_EXTRACT, const_cast<wchar_t*> (destination.toWideCharPointer()), nullptr);
        if (processed != ERAR_SUCCESS)
        {
            rar.close();
            if (stopRequested.load())
                return;
            throw std::runtime_error (
                "RAR: Process Error: " + codeText (processed) + " extracting: " + rar.path.toStdString()
                + " [File:" + name.toStdString() + "] to: " + destination.toStdString()
                + " [Write Access: " + (destinationFolder.hasWriteAccess() ? "true" : "false")
                + " / Available space on HD: " + describeSize (destinationFolder.getBytesFreeOnVolume()).toStdString()
                + " / File size: " + describeSize (header.unpackedSize()).toStdString() + "]");
        }

        if (digested)
            if (const auto streamed = digest->finish())
                digests->record (*extracted, *streamed);
        context.digest = nullptr;

        if (header.data.RedirType == 0)
            makeWritableByOwnerAndTouch (*extracted);
    }
}
} // namespace varno::transfer
