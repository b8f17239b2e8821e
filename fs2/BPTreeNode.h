#pragma once

#include "fs2/BPTree.h"

namespace varno::fs2
{
/** A node of a B+-tree: up to 64 entries in increasing key order.

    OFFSET        SIZE      DESCRIPTION
         0           4      type tag
         4           4      int32 count n of entries (0 to 64)
         8     264 * n      n entries: a 256-byte name field holding the key, then the int64 id of
                            the object the entry names
   8+264n   8 * (n + 1)     inner node: the int64 ids of the n + 1 children
   8+264n           16      leaf: int64 id of the previous leaf, then of the next leaf (-1: none)

    Leaves are allocated with room for 64 entries and the links (16920 bytes), inner nodes with
    room for 64 entries and 65 children (17424 bytes), so a node's record never moves. */
class BPTree::Node : public FileObject
{
public:
    static constexpr int entrySize = 256 + 8;
    static constexpr int leafAllocation = 4 + 4 + entrySize * order + 16;
    static constexpr int innerAllocation = 4 + 4 + entrySize * order + 8 * (order + 1);
    static_assert (leafAllocation == 16920 && innerAllocation == 17424);

    Node (FileSystem& owner, juce::int32 tag, bool leaf) : FileObject (owner, tag), isLeaf (leaf ? 1 : 0) {}

    void write (juce::OutputStream& out) override;
    bool read (juce::InputStream& in) override;
    void unloadHandles() override;

    /** Removes entry `index`: a leaf removes the object it names; an inner node drops the child to
        its right instead and lets the separator's object be. */
    virtual void removeAt (int index) = 0;

    /** Appends the node's keys as one line to `text`, after `indent`. */
    virtual void dump (const std::string& indent, std::string& text);

    /** The first index whose key is not less than `key`, and the first whose key is greater. */
    int lowerBound (const juce::String& key) const;
    int upperBound (const juce::String& key) const;

    int count() const noexcept { return (int) entries.size(); }

    const int isLeaf;
    std::vector<Entry> entries;
};

/** An inner node: n separators and n + 1 children. Child i holds the keys not less than separator
    i - 1 and less than separator i. Separators are copies of leaf entries and own nothing. */
class BPTree::InnerNode : public BPTree::Node
{
public:
    explicit InnerNode (FileSystem& owner);

    void write (juce::OutputStream& out) override;
    bool read (juce::InputStream& in) override;
    void onRemove() override;
    void unloadHandles() override;
    void removeAt (int index) override;
    void dump (const std::string& indent, std::string& text) override;

    /** Puts `separator` at entries[index] and `rightChild` at children[index + 1]. */
    void insertAt (int index, const Entry& separator, const Handle<Node>& rightChild);

    std::vector<Handle<Node>> children;
};

/** A leaf: entries that own the objects they name, chained to the neighbouring leaves. */
class BPTree::LeafNode : public BPTree::Node
{
public:
    explicit LeafNode (FileSystem& owner);

    void write (juce::OutputStream& out) override;
    bool read (juce::InputStream& in) override;
    void onRemove() override;
    void removeAt (int index) override;

    ObjectRef prev;
    ObjectRef next;
};
} // namespace varno::fs2
