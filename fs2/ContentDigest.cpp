/*
 * Computes the content digest of a container or of a folder on disk. Both first list every file as
 * a full path, a size and a way to open its plain data, and refuse a directory or folder found
 * inside one of its own ancestors. digestOf then sorts the list by path bytes and hashes each
 * file's data through CountingStream, which reports progress. Last, it hashes the resulting lines
 * of text into one hex MD5.
 */
#include "fs2/ContentDigest.h"

#include "base/Md5.h"

#include "fs2/Directory.h"
#include "fs2/DiskPath.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace varno::fs2
{
namespace
{
constexpr int readSize = 1 << 20;

/** One file of the digest: its full path and how to open its plain data. */
struct DigestedFile
{
    std::string path; // UTF-8, compared byte by byte
    std::function<std::unique_ptr<juce::InputStream>()> open;
    juce::int64 size = 0;
};

/** Passes reads through, counting the bytes and reporting the running total. Once the report asks
    to stop, or the source fails, every read answers 0. */
class CountingStream : public juce::InputStream
{
public:
    // `total` belongs to the whole digest, so `onRead` is told the bytes read across all files so
    // far, not within one file.
    CountingStream (juce::InputStream& sourceToUse, juce::int64& totalToUse, const DigestProgress& onReadToUse)
        : source (sourceToUse), total (totalToUse), onRead (onReadToUse)
    {}

    int read (void* destination, int maxBytes) override
    {
        if (stopped)
            return 0;
        const int got = source.read (destination, maxBytes);
        if (got <= 0)
            return 0;
        count += got;
        total += got;
        if (onRead && ! onRead (total))
            stopped = true;
        return got;
    }

    juce::int64 getTotalLength() override { return source.getTotalLength(); }
    bool isExhausted() override { return stopped || source.isExhausted(); }
    juce::int64 getPosition() override { return count; }
    // Only a seek to the current count succeeds, and it does nothing.
    bool setPosition (juce::int64 position) override { return position == count; } // reads go forward only

    juce::int64 count = 0;
    bool stopped = false;

private:
    juce::InputStream& source;
    juce::int64& total;
    const DigestProgress& onRead;
};

juce::String hexOf (const Md5::Digest& digest)
{
    return juce::String::toHexString (digest.data(), (int) digest.size(), 0);
}

std::optional<juce::String> digestOf (std::vector<DigestedFile>& entries, const DigestProgress& onRead)
{
    // std::string compares bytes as unsigned values. So "." (0x2E) sorts before "/" (0x2F), which
    // puts "/a.wav" before "/a/x.wav", and multi-byte UTF-8 names sort after ASCII ones.
    std::sort (entries.begin(), entries.end(),
               [] (const DigestedFile& a, const DigestedFile& b) { return a.path < b.path; });

    juce::MemoryOutputStream text;
    juce::int64 total = 0;
    std::vector<char> buffer ((size_t) readSize);
    for (const auto& entry : entries)
    {
        auto stream = entry.open();
        if (stream == nullptr)
            return std::nullopt;
        CountingStream counted (*stream, total, onRead);
        Md5 md5;
        // Reads at most the remaining size, in pieces of up to 1 MiB, and stops early when a read
        // yields nothing.
        for (auto remaining = entry.size; remaining > 0;)
        {
            const int got = counted.read (buffer.data(), (int) std::min<juce::int64> (remaining, readSize));
            if (got <= 0)
                break;
            md5.update (buffer.data(), (size_t) got);
            remaining -= got;
        }
        const auto digest = md5.finish();
        // A file shorter than its listed size, a stop from onRead or an MD5 failure gives no
        // digest.
        if (counted.stopped || counted.count != entry.size || ! md5.ok())
            return std::nullopt;
        text << juce::String::fromUTF8 (entry.path.data(), (int) entry.path.size()) << "\t" << entry.size << "\t"
             << hexOf (digest) << "\n";
    }
    // With no files the text is empty, which gives the MD5 of the empty text.
    Md5 md5;
    md5.update (text.getData(), text.getDataSize());
    const auto digest = md5.finish();
    if (! md5.ok())
        return std::nullopt;
    return hexOf (digest);
}

/** Lists the files below `directory`; false when a directory is met inside itself or an entry's
    record does not load. */
bool listContainer (Directory& directory, const juce::String& prefix, std::vector<juce::uint64>& chain,
                    std::vector<DigestedFile>& entries)
{
    for (auto it = directory.begin(); it != directory.end(); ++it)
    {
        // The root's prefix is empty, so top-level paths come out as "/name".
        const auto path = prefix + "/" + it->key;
        auto handle = it->value;
        auto* node = handle.get();
        if (node == nullptr)
            return false;
        if (node->kind == INode::directoryKind)
        {
            const auto id = handle.getId();
            // `chain` holds only the ids of the directories on the current path, so only a
            // directory inside one of its own ancestors fails.
            if (std::find (chain.begin(), chain.end(), id) != chain.end())
                return false;
            chain.push_back (id);
            const bool listed = listContainer (static_cast<Directory&> (*node), path, chain, entries);
            chain.pop_back();
            if (! listed)
                return false;
            continue;
        }
        Handle<File> file (handle);
        const auto size = file->size;
        // The handle is captured so that the data is opened later, when digestOf reaches this
        // entry in sorted order.
        entries.push_back ({ path.toStdString(), [file]() mutable { return file->createInputStream(); }, size });
    }
    return true;
}

bool listFolder (const juce::File& folder, const juce::String& prefix, std::vector<juce::String>& chain,
                 std::vector<DigestedFile>& entries)
{
    // Folders are compared by canonical path, so a symbolic link back to an ancestor folder is
    // recognised.
    chain.push_back (canonicalPath (folder));
    for (const auto& item : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFilesAndDirectories))
    {
        const auto child = item.getFile();
        const auto path = prefix + "/" + child.getFileName();
        if (child.isDirectory())
        {
            // A container built from the folder would leave such a link out; a digest that did
            // the same would describe a container nobody asked for.
            if (std::find (chain.begin(), chain.end(), canonicalPath (child)) != chain.end())
                return false;
            if (! listFolder (child, path, chain, entries))
                return false;
            continue;
        }
        entries.push_back ({ path.toStdString(),
                             [child]() -> std::unique_ptr<juce::InputStream>
                             {
                                 auto in = std::make_unique<juce::FileInputStream> (child);
                                 return in->openedOk() ? std::move (in) : nullptr;
                             },
                             child.getSize() });
    }
    chain.pop_back();
    return true;
}
} // namespace

std::optional<juce::String> contentDigest (FileSystem& container, const DigestProgress& onRead)
{
    auto root = container.getRootDirectory();
    if (root.get() == nullptr)
        return std::nullopt;
    std::vector<DigestedFile> entries;
    // The root's own id starts the chain, so a directory that contains the root is refused.
    std::vector<juce::uint64> chain{ root.getId() };
    if (! listContainer (*root.get(), {}, chain, entries))
        return std::nullopt;
    return digestOf (entries, onRead);
}

std::optional<juce::String> contentDigestOfContainer (const juce::File& path, const DigestProgress& onRead)
{
    if (! path.existsAsFile())
        return std::nullopt;
    // Opened with no data cipher chosen, so a file whose cipher mode needs one cannot be read, and
    // the result is nothing.
    FileSystem container (path, OpenMode::readOnly);
    if (! container.isValid())
        return std::nullopt;
    return contentDigest (container, onRead);
}

std::optional<juce::String> contentDigestOfFolder (const juce::File& folder, const DigestProgress& onRead)
{
    if (! folder.isDirectory())
        return std::nullopt;
    std::vector<DigestedFile> entries;
    std::vector<juce::String> chain;
    if (! listFolder (folder, {}, chain, entries))
        return std::nullopt;
    return digestOf (entries, onRead);
}
} // namespace varno::fs2
