#pragma once

#include "fs2/FileObject.h"
#include "fs2/Handle.h"

#include <string>
#include <vector>

namespace varno::fs2
{
class INode;

/** One entry of a directory's index: a name and the object it names. */
struct Entry
{
    juce::String key;
    Handle<INode> value;
};

/** A reference to a container object that never holds it loaded (the leaf chain uses these). */
struct ObjectRef
{
    FileSystem* fileSystem = nullptr;
    juce::uint64 id = HandleBase::noId;

    bool isNull() const noexcept { return fileSystem == nullptr || id == HandleBase::noId; }

    template <typename T>
    Handle<T> handle() const
    {
        return Handle<T> (fileSystem, id);
    }
};

/** A directory's index: a B+-tree of order 64 keyed by name (ordinal, case-sensitive comparison by
    code point), stored as one record for the tree and one per node. Leaves are chained in key
    order, so listing walks the leaves alone.

    OFFSET SIZE DESCRIPTION
         0    4 type tag
         4    8 int64 id of the root node, -1 when the tree is empty
        12    8 int64 id of the leftmost leaf
        20    8 int64 id of the rightmost leaf

    Node records are described in BPTreeNode.h.

    Thread: lookups and iteration may run on several threads of a read-only container; insert and
    remove run on the one thread that edits the container. A damaged tree (a node that does not
    load, a chain that loops, a descent deeper than any real tree) ends lookups at end() and walks
    early; it never crashes or hangs. */
class BPTree : public FileObject
{
public:
    static constexpr int recordSize = 28;
    static_assert (4 + 8 + 8 + 8 == recordSize);

    static constexpr int order = 64;    // most entries in a node
    static constexpr int minFill = 32;  // fewest entries in a node other than the root
    static constexpr int maxDepth = 48; // no real tree comes near this many levels

    class Node;
    class InnerNode;
    class LeafNode;
    class Iterator;

    /** An empty tree. */
    explicit BPTree (FileSystem& owner);
    ~BPTree() override;

    /** The position of the entry with exactly this key, or end(). The nodes on the way stay
        loaded in their parents' handles while the tree is, so a lookup loads at most one node per
        level, and none when its path was walked before. */
    Iterator find (const juce::String& key);

    /** Adds the entry; false (nothing changed) when the key is present already or the tree is
        damaged. */
    bool insert (const Entry& entry);

    /** Removes the entry with this key and the object it names; false when there is none. */
    bool remove (const juce::String& key);

    Iterator begin();
    Iterator end();

    /** The keys of every node, one node a line (an inner node's children one tab deeper). */
    std::string dump();

    void write (juce::OutputStream& out) override;
    bool read (juce::InputStream& in) override;
    void onRemove() override;
    void unloadHandles() override { root.unload(); }

    Handle<Node> root;
    ObjectRef firstLeaf;
    ObjectRef lastLeaf;

private:
    struct Split;
    Split insertInto (Node& node, const Entry& entry, int depth);
    Split splitLeaf (LeafNode& leaf);
    Split splitInner (InnerNode& inner);

    /** The nodes beside one node at its own level while a removal descends. A neighbour may be a
        child of another parent than the node's own; its anchor is the node's parent when the two
        are siblings, else null. */
    struct Neighbours
    {
        Node* left = nullptr;
        Node* right = nullptr;
        const Node* leftAnchor = nullptr;
        const Node* rightAnchor = nullptr;
    };

    /** How a removal left a node. */
    enum class Removal
    {
        done,     // the key is gone and the parent has nothing to mend
        notFound, // the key is not in the tree (or the tree is damaged on the way to it)
        merged    // the node was merged with a sibling: the parent must drop one separator and one child
    };

    Removal removeFrom (Node& node, const juce::String& key, InnerNode* parent, int indexInParent,
                        const Neighbours& neighbours, int depth);
    Removal rebalance (Node& node, InnerNode& parent, int indexInParent, const Neighbours& neighbours);
    void shiftFromRight (Node& node, Node& right, InnerNode& parent, int indexInParent);
    void shiftFromLeft (Node& node, Node& left, InnerNode& parent, int indexInParent);
    void merge (Node& left, Node& right, InnerNode& parent, int separatorIndex);
    Handle<LeafNode> makeLeaf();
    Handle<InnerNode> makeInner();
};

/** A position in a tree: a leaf and an index into its entries. Iterators that have run off the end
    (or stopped at damage) all compare equal to end(). */
class BPTree::Iterator
{
public:
    Iterator() = default;
    Iterator (const Handle<LeafNode>& leaf, unsigned index);

    /** The current entry; an empty entry when the iterator has ended. */
    const Entry& operator*() const;
    const Entry* operator->() const { return &**this; }

    Iterator& operator++();

    bool operator== (const Iterator& other) const;
    bool operator!= (const Iterator& other) const { return ! (*this == other); }

    /** True when the iterator stands past the last entry. */
    bool hasEnded() const;

    const Handle<LeafNode>& getLeaf() const { return leaf; }
    unsigned getIndex() const { return index; }

private:
    friend class BPTree;
    void skipEmptyLeaves();

    Handle<LeafNode> leaf;
    unsigned index = 0;
    juce::String lastKey; // last key of the previous leaf: the chain must keep rising
    bool hasLastKey = false;
    juce::int64 hopsLeft = -1; // leaves the walk may still enter (-1: not yet known)
};
} // namespace varno::fs2
