// Measuring the unused regions of a container, and rewriting a container without them.

#include "fs2/BPTreeNode.h"
#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"

#include <filesystem>
#include <set>

namespace varno::fs2
{
namespace
{
/** Adds up the regions that the records reachable from the root directory occupy. */
class SpaceWalk
{
public:
    // `regionsEnd` is the header's end offset: no region's content may start past it, and none may
    // run beyond it.
    SpaceWalk (FileSystem& owner, juce::int64 regionsEnd) : fs (owner), end (regionsEnd) {}

    /** False when a record on the way is damaged or refers outside the regions. */
    bool directory (const HandleBase& handle)
    {
        auto* dir = Handle<Directory> (handle).get();

        // A directory reached again through a damaged link passes region(), which answers true for
        // an id already counted, so only the depth limit of 512 ends such a cycle, with false.
        if (dir == nullptr || ! region (handle.getId()) || ++depth > maxDepth)
            return false;

        // A directory without an index is empty; its own record has still been counted.
        bool ok = dir->index.isNull() || tree (dir->index);
        --depth;
        return ok;
    }

    // The sum, over each distinct region reached, of its length prefix and its content length.
    juce::int64 used = 0;

private:
    static constexpr int maxDepth = 512;

    bool tree (const Handle<BPTree>& handle)
    {
        auto* index = handle.get();

        if (index == nullptr || ! region (handle.getId()))
            return false;

        return index->root.isNull() || node (index->root, 0);
    }

    bool node (const Handle<BPTree::Node>& handle, int level)
    {
        auto* at = handle.get();

        // The level limit ends a walk through nodes that link to each other in a cycle.
        if (at == nullptr || level > BPTree::maxDepth || ! region (handle.getId()))
            return false;

        if (auto* inner = dynamic_cast<BPTree::InnerNode*> (at))
        {
            for (const auto& child : inner->children)
                if (! node (child, level + 1))
                    return false;

            return true;
        }

        // Not an inner node: each of its entries is an object, either a directory, which is walked
        // in full, or a file.
        for (const auto& entry : at->entries)
        {
            auto* object = entry.value.get();

            if (object == nullptr)
                return false;

            if (object->kind == INode::directoryKind)
            {
                if (! directory (entry.value))
                    return false;
            }
            else
            {
                auto* file = static_cast<File*> (object);

                // A file counts its record and, when dataOffset is not negative, its data region;
                // two files that share data count that region once.
                if (! region (entry.value.getId())
                    || (file->dataOffset >= 0 && ! region ((juce::uint64) file->dataOffset)))
                    return false;
            }
        }

        return true;
    }

    /** Counts the region whose content starts at `id` once; false when it lies outside the regions. */
    bool region (juce::uint64 id)
    {
        // `id` is where a region's content starts; its 64-bit length is stored lengthPrefixSize
        // bytes before it.
        const auto start = (juce::int64) id - FileSystem::lengthPrefixSize;

        if (id == HandleBase::noId || start < FileSystem::regionsStart || (juce::int64) id > end)
            return false;

        if (! counted.insert (id).second)
            return true; // shared data, or a record met again through a damaged link

        auto* in = fs.getInputStream();

        if (in == nullptr || ! in->setPosition (start))
            return false;

        const auto length = in->readInt64();

        // The content must end by `end`: with id 100 and end 1000, the length can be at most 900.
        if (length < 0 || length > end - (juce::int64) id)
            return false;

        used += FileSystem::lengthPrefixSize + length;
        return true;
    }

    FileSystem& fs;
    const juce::int64 end;
    std::set<juce::uint64> counted;
    int depth = 0;
};

/** Copies the entries of `from` into `to`, data in the same cipher mode. */
bool copyEntries (Directory& from, Directory& to, int depth)
{
    // The same nesting limit of 512 as SpaceWalk, so a directory that contains itself fails
    // instead of recursing without end.
    if (depth > 512)
        return false;

    for (auto it = from.begin(), last = from.end(); it != last; ++it)
    {
        auto* object = it->value.get();

        if (object == nullptr)
            return false;

        if (auto* directory = dynamic_cast<Directory*> (object))
        {
            auto made = to.createDirectory (it->key);

            if (made.get() == nullptr || ! copyEntries (*directory, *made.get(), depth + 1))
                return false;

            continue;
        }

        // Anything that is not a directory is copied as a file: its data stream is written under
        // the same key, with the same cipher mode and recorded size.
        auto& file = static_cast<File&> (*object);
        auto data = file.createInputStream();

        if (data == nullptr || to.createFile (it->key, file.size, *data, file.cipherMode).get() == nullptr)
            return false;
    }

    return true;
}
} // namespace

// Nothing is returned when any reachable record is damaged; otherwise `regions` less `used` is the
// space no reachable record occupies.
std::optional<FileSystem::SpaceUse> FileSystem::measureSpace()
{
    auto* head = header.get();

    if (head == nullptr || head->rootDirectory.isNull())
        return std::nullopt;

    SpaceWalk walk (*this, head->endOffset);

    if (! walk.directory (head->rootDirectory))
        return std::nullopt;

    SpaceUse space;
    space.regions = head->endOffset - regionsStart;
    space.used = walk.used;
    return space;
}

bool FileSystem::rewriteWithoutUnusedRegions (juce::StringArray* problems)
{
    // Every failure path returns note(...), which records the reason when a list was given and
    // always yields false.
    auto note = [this, problems] (const juce::String& why)
    {
        if (problems != nullptr)
            problems->add (path.getFullPathName() + ": left with its unused space (" + why + ")");
        return false;
    };

    // Built beside the container (the same file system, so the rename below is one step) under a
    // name of its own; the header keeps the container's name, from which its name cipher comes.
    const auto target = path.getLinkedTarget();
    juce::TemporaryFile rewritten (target, juce::TemporaryFile::useHiddenFile);
    {
        // The source and the copy live in this block, so both are closed before the temporary file
        // replaces the container.
        FileSystem source (target, OpenMode::readOnly, nameCipherOptions);
        auto* head = source.getHeader().get();

        if (! source.isValid() || head == nullptr)
            return note ("it cannot be read again");

        // Both containers take this container's data crypter, so files of a keyed cipher mode can
        // be read and written back.
        source.dataCrypter = dataCrypter;

        FileSystem copy (rewritten.getFile(), head->name, head->namesEncrypted, nameCipherOptions);

        if (! copy.isValid())
            return note (copy.getOpenProblem());

        // The header's reserved field is carried over unchanged.
        copy.getHeader()->reserved = head->reserved;
        copy.dataCrypter = dataCrypter;
        copy.setChecksumOnClose (checksumOnClose);

        auto from = source.getRootDirectory();
        auto to = copy.getRootDirectory();

        if (from.get() == nullptr || to.get() == nullptr || ! copyEntries (*from.get(), *to.get(), 0))
            return note ("some file data cannot be read or written");

        from.release();
        to.release();

        if (! copy.close())
            return note ("the rewritten copy could not be written");
    }

    std::error_code error;
    // The rewritten file takes the container's permissions before it replaces it; on any error the
    // container is left as it was.
    std::filesystem::permissions (rewritten.getFile().getFullPathName().toStdString(),
                                  std::filesystem::status (target.getFullPathName().toStdString(), error).permissions(),
                                  error);

    if (error || ! rewritten.overwriteTargetFileWithTemporary())
        return note ("the rewritten copy cannot replace it");

    return true;
}
} // namespace varno::fs2
