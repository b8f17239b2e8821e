/*
 * Implements the container's directory object. Its record is the INode fields followed by the id
 * of a B+-tree of entries keyed by name. Lookup, listing, insertion and removal all go through
 * that tree, and new files and subdirectories are made by the owning FileSystem before being
 * linked in. The three recursive walks are the unsafe-name search, printing and extraction. They
 * share a Visited set of directory ids and a depth counter, so a container that links a directory
 * twice or inside itself cannot make them loop. Extraction first runs the name search over
 * everything it will write and writes nothing if any name fails.
 */
#include "fs2/Directory.h"

#include "base/ChildPath.h"

#include "fs2/BPTreeNode.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"

#include <algorithm>
#include <set>

namespace varno::fs2
{
namespace
{
// No real container nests directories this deep; a deeper walk is a damaged one.
constexpr size_t maxNesting = 256;
} // namespace

/** Directories met so far in one print or extraction. A real container holds each directory
    once; a damaged one may link a directory from several places or from inside itself, which would
    otherwise make the walk endless or exponential. */
struct Directory::Visited
{
    // Ids of directories already entered in this walk; a second insert of the same id fails.
    std::set<juce::uint64> ids;
    // Current recursion depth; callers raise it before each recursive call and lower it after,
    // since enter only reads it.
    size_t depth = 0;

    // False once depth reaches maxNesting or when the id was seen before. Because &&
    // short-circuits, nothing is recorded at the depth limit, so at depth 256 every subdirectory
    // is refused.
    bool enter (juce::uint64 id) { return depth < maxNesting && ids.insert (id).second; }
};

// The index handle is left default here; read fills it from a stored record and createIndex gives
// a new directory its tree.
Directory::Directory (FileSystem& owner) : INode (owner, TypeTag::directory, directoryKind) {}

Directory::Directory (FileSystem& owner, const juce::String& directoryName) : Directory (owner)
{
    // name is the INode field that write stores and that insert later uses as the entry key.
    name = directoryName;
}

void Directory::createIndex()
{
    // When allocation yields noId the index stays unset, so this directory lists as empty and
    // insert returns false.
    const auto id = fileSystem->allocate (BPTree::recordSize);

    if (id != HandleBase::noId)
        index = fileSystem->adopt<BPTree> (id, std::make_unique<BPTree> (*fileSystem));
}

void Directory::write (juce::OutputStream& out)
{
    INode::write (out);
    // The tree id is the last 8 bytes of the 268-byte record; a null index is stored as -1.
    out.writeInt64 (index.isNull() ? -1 : (juce::int64) index.getId());
}

bool Directory::read (juce::InputStream& in)
{
    // The 8 bytes of the index id must follow the INode part, so a record cut short by truncation
    // is rejected rather than read past its end.
    if (! INode::read (in) || in.getNumBytesRemaining() < 8)
        return false;

    // The stored value, -1 included, is converted to unsigned and kept as the handle's id.
    index = Handle<BPTree> (fileSystem, (juce::uint64) in.readInt64());
    return true;
}

void Directory::onRemove()
{
    index.remove();
}

Handle<INode> Directory::find (const juce::String& entryName)
{
    // No index means no entries, so every lookup gets a null handle.
    auto* tree = index.get();

    if (tree == nullptr)
        return {};

    // Keys match exactly, so names are case-sensitive ("/A" does not find "a").
    const auto found = tree->find (entryName);

    if (found.hasEnded())
        return {};

    // Resolved in the leaf, so the object stays loaded with its leaf instead of being read again.
    found->value.resolve();
    return found->value;
}

BPTree::Iterator Directory::begin()
{
    auto* tree = index.get();
    // Without an index, begin and end are both default iterators, so loops over the entries do
    // nothing.
    return tree != nullptr ? tree->begin() : BPTree::Iterator();
}

BPTree::Iterator Directory::end()
{
    auto* tree = index.get();
    return tree != nullptr ? tree->end() : BPTree::Iterator();
}

bool Directory::insert (const Handle<INode>& object)
{
    auto* tree = index.get();
    auto* node = object.get();

    // Both the tree and the loaded object are needed, because the key is read from the object's
    // own name.
    if (tree == nullptr || node == nullptr)
        return false;

    // The tree's insert is false when the key is already present.
    return tree->insert ({ node->name, object });
}

bool Directory::remove (const juce::String& entryName)
{
    auto* tree = index.get();
    return tree != nullptr && tree->remove (entryName);
}

Handle<Directory> Directory::createDirectory (const juce::String& entryName)
{
    auto made = fileSystem->makeDirectory (entryName);

    // insert's result is not checked, so for a taken name the caller still gets a non-null handle
    // that is linked nowhere.
    if (! made.isNull())
        insert (Handle<INode> (made));

    return made;
}

Handle<File> Directory::createFile (const juce::String& entryName, juce::int64 length, juce::InputStream& source,
                                    int cipherMode)
{
    auto made = fileSystem->makeFile (entryName, length, source, cipherMode);

    if (! made.isNull())
        insert (Handle<INode> (made));

    return made;
}

Handle<File> Directory::createFile (const juce::String& entryName, const juce::File& source, int cipherMode)
{
    // The whole disk file is read, and its total length becomes the entry's length.
    juce::FileInputStream in (source);

    // A source that cannot be opened returns null before makeFile runs, so nothing is allocated.
    if (! in.openedOk())
        return {};

    return createFile (entryName, in.getTotalLength(), in, cipherMode);
}

bool Directory::isSafeName (const juce::String& entryName)
{
    // The rule of every name from outside, for exactly one component: an entry is one name, and
    // containers come from Windows programs too, where a backslash separates. A name may end in a
    // dot, as the container's manifest ".__manifest__." does.
    return varno::isSafeRelativeName (entryName, varno::NameSeparators::slashAndBackslash, varno::TrailingDots::kept)
           && ! entryName.containsAnyOf ("/\\");
}

std::optional<juce::File> Directory::diskFileFor (const juce::File& folder, const juce::String& entryName)
{
    if (! isSafeName (entryName))
        return std::nullopt;

    // Only a name that passed isSafeName reaches childPath, with trailing dots kept to match that
    // check.
    return varno::childPath (folder, entryName, varno::TrailingDots::kept);
}

std::optional<juce::String> Directory::findUnsafeName (bool recursive)
{
    Visited visited;
    // This directory's own id is seeded first, so an entry that links back to it is not searched
    // again; the empty prefix makes paths come out as "/a/b".
    visited.enter (getId());
    return findUnsafeEntry ({}, recursive, visited);
}

std::optional<juce::String> Directory::findUnsafeEntry (const juce::String& prefix, bool recursive, Visited& visited)
{
    for (auto it = begin(), last = end(); it != last; ++it)
    {
        // The path is built before the check so the result names the failing entry itself; the
        // empty name gives "/".
        const auto path = prefix + "/" + it->key;

        // Names are checked even when not recursive; only descent depends on recursive.
        if (! isSafeName (it->key))
            return path;

        // Files, and entries whose object cannot be loaded, give nullptr and are not descended
        // into.
        auto* subdirectory = recursive ? dynamic_cast<Directory*> (it->value.get()) : nullptr;

        // A revisited directory, or one past the depth limit, is not searched again and is not
        // reported here.
        if (subdirectory == nullptr || ! visited.enter (it->value.getId()))
            continue;

        ++visited.depth;
        auto found = subdirectory->findUnsafeEntry (path, recursive, visited);
        --visited.depth;

        if (found.has_value())
            return found;
    }

    return std::nullopt;
}

void Directory::print (std::ostream& out, bool recursive, const juce::String& indent)
{
    Visited visited;
    visited.enter (getId());
    printEntries (out, recursive, indent, visited);
}

void Directory::printEntries (std::ostream& out, bool recursive, const juce::String& indent, Visited& visited)
{
    for (auto it = begin(), last = end(); it != last; ++it)
    {
        // When not recursive, directories too get a "- " line, as in "  - y" of the print test.
        auto* subdirectory = recursive ? dynamic_cast<Directory*> (it->value.get()) : nullptr;

        if (subdirectory != nullptr)
        {
            out << indent << "+ " << it->key << "\n";

            // A revisited directory still gets its "+" line; only its contents are left out.
            if (visited.enter (it->value.getId()))
            {
                ++visited.depth;
                subdirectory->printEntries (out, recursive, indent + "\t", visited);
                --visited.depth;
            }
        }
        else
        {
            out << indent << "- " << it->key << "\n";
        }
    }
}

bool Directory::extractTo (const juce::File& folder, bool recursive, juce::StringArray* problems)
{
    // A container whose names could reach anywhere is refused whole, before anything is written.
    if (const auto unsafe = findUnsafeName (recursive))
    {
        if (problems != nullptr)
            problems->add ("Unsafe entry name: " + *unsafe + " (nothing extracted to " + folder.getFullPathName()
                           + ")");
        // Returning here comes before createDirectory, so not even the destination folder is made.
        return false;
    }

    Visited visited;
    visited.enter (getId());
    return extractEntries (folder, recursive, visited, problems);
}

bool Directory::extractEntries (const juce::File& folder, bool recursive, Visited& visited, juce::StringArray* problems)
{
    // Creates the folder and its parents; an existing folder counts as success. Failure here gives
    // no problem line.
    if (! folder.createDirectory().wasOk())
        return false;

    // Each failure clears ok but the loop goes on, so one bad entry does not stop its siblings.
    bool ok = true;

    for (auto it = begin(), last = end(); it != last; ++it)
    {
        const auto& entry = *it;
        auto* object = entry.value.get();

        if (object == nullptr)
        {
            if (problems != nullptr)
                problems->add ("\"" + entry.key + "\" in " + folder.getFullPathName() + ": its record is damaged");
            ok = false;
            continue;
        }

        // Every target path comes from diskFileFor, which applies isSafeName again before joining.
        const auto diskFile = diskFileFor (folder, entry.key);

        if (! diskFile.has_value())
        {
            if (problems != nullptr)
                problems->add ("Unsafe entry name: " + entry.key + " in " + folder.getFullPathName());
            ok = false;
            continue;
        }

        const auto& target = *diskFile;

        if (auto* subdirectory = dynamic_cast<Directory*> (object))
        {
            // With recursive false, subdirectories are skipped silently: no failure, no line.
            if (! recursive)
                continue;

            // Unlike printing, a second visit counts as a failure and adds a problem line.
            if (! visited.enter (entry.value.getId()))
            {
                if (problems != nullptr)
                    problems->add ("not extracting " + target.getFullPathName()
                                   + ": the directory appears more than once in the container");
                ok = false;
                continue;
            }

            ++visited.depth;
            // The recursive call comes before && ok, so the subtree is still copied after an
            // earlier failure.
            ok = subdirectory->extractEntries (target, recursive, visited, problems) && ok;
            --visited.depth;
        }
        else if (auto* file = dynamic_cast<File*> (object))
        {
            // Entries that are neither Directory nor File are passed over without a line.
            if (! file->extractTo (target))
            {
                if (problems != nullptr)
                    problems->add (target.getFullPathName() + ": cannot be written, or the data cannot be read");
                ok = false;
            }
        }
    }

    return ok;
}
} // namespace varno::fs2
