#pragma once

#include "fs2/BPTree.h"
#include "fs2/INode.h"

#include <optional>
#include <ostream>

namespace varno::fs2
{
class File;
struct AddOptions;

/** A directory: a name and a B+-tree of its entries keyed by name.

    OFFSET SIZE DESCRIPTION
         0    4 type tag
         4  256 name field
       260    8 int64 id of the BPTree record of the entries, -1 when none

    The root directory is named "Root"; its name is not part of any path.

    Thread: find, begin/end, print and extractTo may run on several threads of a read-only
    container; the create operations, insert and remove are for the one thread that edits it. */
class Directory : public INode
{
public:
    static constexpr int recordSize = 268;
    static_assert (4 + 256 + 8 == recordSize);

    /** A directory without index, as made by the loader. */
    explicit Directory (FileSystem& owner);

    /** A new directory named `name`; call createIndex to give it its empty tree. */
    Directory (FileSystem& owner, const juce::String& name);

    /** Allocates the 28-byte record of an empty B+-tree for this directory. */
    void createIndex();

    void write (juce::OutputStream& out) override;
    bool read (juce::InputStream& in) override;

    /** Removes the index, and with it every object below this directory. */
    void onRemove() override;
    void unloadHandles() override { index.unload(); }

    /** The entry named exactly `name`, or a null handle. */
    Handle<INode> find (const juce::String& name);

    /** The entries in name order; begin() == end() when the directory has no index. */
    BPTree::Iterator begin();
    BPTree::Iterator end();

    /** Adds an entry for `object` under its name; false when the name is taken (nothing changes). */
    bool insert (const Handle<INode>& object);

    /** Removes the entry and its object (a directory with its whole subtree); false when absent. */
    bool remove (const juce::String& name);

    /** Makes a directory and links it here. The new handle is returned even when the name is taken;
        the new object is then linked nowhere. Null in a read-only container. */
    Handle<Directory> createDirectory (const juce::String& name);

    /** Makes a file from `length` bytes of `source` (or from a disk file) and links it here, as
        createDirectory. */
    Handle<File> createFile (const juce::String& name, juce::int64 length, juce::InputStream& source, int cipherMode);
    Handle<File> createFile (const juce::String& name, const juce::File& source, int cipherMode);

    /** Imports the children of a disk folder (links followed) as AddOptions says: children whose
        name is present already are skipped, folders become directories (imported too when
        recursive), files are stored plain or enciphered. Returns false when a file or directory
        could not be added (the others still are, and `problems` gets a line for each); disk
        folders that a link leads back to are left out with a line too. The converter's exceptions
        pass through. */
    bool addFromDisk (const juce::File& folder, const AddOptions& options, juce::StringArray* problems = nullptr);

    /** Writes one line per entry to `out`: indent + "+ " + name for a directory (followed by its
        own entries, one tab deeper, when recursive), indent + "- " + name for anything else. */
    void print (std::ostream& out, bool recursive = true, const juce::String& indent = {});

    /** Copies the entries into `folder` (created when missing): files always, subdirectories when
        recursive. Nothing is written when an entry to be copied has a name that could reach
        outside its folder (empty, ".", "..", or holding "/" or "\"): the line "Unsafe entry name: "
        + its path goes to `problems` and the result is false. Directories met a second time (a
        damaged container that links a directory twice or inside itself) are skipped with a line in
        `problems`. Returns false when anything could not be written or was skipped. */
    bool extractTo (const juce::File& folder, bool recursive = true, juce::StringArray* problems = nullptr);

    /** The path below this directory (as "/a/b") of the first entry whose name cannot stand for a
        file on disk (see isSafeName), looking into subdirectories when recursive; nothing when
        every name can. A directory met a second time is not looked into again. */
    std::optional<juce::String> findUnsafeName (bool recursive = true);

    /** True when `name` can be used as one component of a path on disk. */
    static bool isSafeName (const juce::String& name);

    /** The disk file that the entry `name` stands for inside `folder` (a leading "~" is a literal
        name), or nothing when the name is not safe. */
    static std::optional<juce::File> diskFileFor (const juce::File& folder, const juce::String& name);

    Handle<BPTree> index;

private:
    struct Visited;
    void printEntries (std::ostream& out, bool recursive, const juce::String& indent, Visited& visited);
    bool extractEntries (const juce::File& folder, bool recursive, Visited& visited, juce::StringArray* problems);
    std::optional<juce::String> findUnsafeEntry (const juce::String& prefix, bool recursive, Visited& visited);
};
} // namespace varno::fs2
