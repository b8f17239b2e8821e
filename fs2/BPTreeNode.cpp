/*
 * Reads and writes B+-tree nodes as fixed-layout records and keeps their entry and child arrays.
 * Node handles the shared part: the type tag, the entry count, and each key with the id of the
 * object it names. The subclasses append their own tail: an inner node its n + 1 child ids, a leaf
 * its previous and next leaf ids. Reading checks the count and the remaining byte length before
 * anything is allocated, so a damaged record fails to load. Removal works through handles: a leaf
 * removes the objects its entries name, and an inner node removes its children.
 */
#include "fs2/BPTreeNode.h"

#include "fs2/FileSystem.h"
#include "fs2/INode.h"

namespace varno::fs2
{
namespace
{
// A null handle is stored as -1, the "none" value of the record layout.
juce::int64 idOf (const HandleBase& handle)
{
    return handle.isNull() ? -1 : (juce::int64) handle.getId();
}

juce::int64 idOf (const ObjectRef& ref)
{
    return ref.isNull() ? -1 : (juce::int64) ref.id;
}
} // namespace

//==============================================================================
void BPTree::Node::write (juce::OutputStream& out)
{
    FileObject::write (out);
    out.writeInt ((int) entries.size());

    for (const auto& entry : entries)
    {
        fileSystem->writeName (out, entry.key);
        out.writeInt64 (idOf (entry.value));
    }
}

bool BPTree::Node::read (juce::InputStream& in)
{
    // Cleared first so a failed read leaves the node without stale entries.
    entries.clear();

    if (! FileObject::read (in) || in.getNumBytesRemaining() < 4)
        return false;

    const auto n = in.readInt();
    // The tail size comes from the node's own kind, not from the stream. n is widened before
    // adding 1 so a corrupt count near the int32 limit cannot overflow. Example: a leaf with n = 3
    // needs 264 * 3 + 16 = 808 bytes after the count.
    const juce::int64 tail = isLeaf != 0 ? 16 : 8 * ((juce::int64) n + 1);

    // Only counts from 0 to order pass, and only when the stream holds every entry and the tail.
    // This runs before resize, so a count such as 1 << 30 never allocates.
    if (n < 0 || n > order || in.getNumBytesRemaining() < (juce::int64) entrySize * n + tail)
        return false;

    entries.resize ((size_t) n);

    for (auto& entry : entries)
    {
        entry.key = fileSystem->readName (in);
        entry.value = Handle<INode> (fileSystem, (juce::uint64) in.readInt64());
    }

    return true;
}

void BPTree::Node::unloadHandles()
{
    for (auto& entry : entries)
        entry.value.unload();
}

void BPTree::Node::dump (const std::string& indent, std::string& text)
{
    text += indent + "( ";

    for (const auto& entry : entries)
        text += entry.key.toStdString() + " ";

    text += ")\n";
}

// Binary search over keys kept in increasing order. With keys a, c, e, lowerBound (c) is 1 and
// upperBound (c) is 2, while for d both give 2.
int BPTree::Node::lowerBound (const juce::String& key) const
{
    int low = 0, high = count();

    while (low < high)
    {
        const auto mid = low + (high - low) / 2;

        if (entries[(size_t) mid].key.compare (key) < 0)
            low = mid + 1;
        else
            high = mid;
    }

    return low;
}

int BPTree::Node::upperBound (const juce::String& key) const
{
    int low = 0, high = count();

    while (low < high)
    {
        const auto mid = low + (high - low) / 2;

        if (entries[(size_t) mid].key.compare (key) <= 0)
            low = mid + 1;
        else
            high = mid;
    }

    return low;
}

//==============================================================================
BPTree::InnerNode::InnerNode (FileSystem& owner) : Node (owner, TypeTag::innerNode, false), children (1) {}

void BPTree::InnerNode::write (juce::OutputStream& out)
{
    Node::write (out);

    for (const auto& child : children)
        out.writeInt64 (idOf (child));
}

bool BPTree::InnerNode::read (juce::InputStream& in)
{
    children.clear();

    if (! Node::read (in))
        return false;

    children.reserve (entries.size() + 1);

    // Node::read has already verified that these n + 1 ids are present in the stream.
    for (size_t i = 0; i <= entries.size(); ++i)
        children.emplace_back (fileSystem, (juce::uint64) in.readInt64());

    return true;
}

void BPTree::InnerNode::onRemove()
{
    for (auto& child : children)
        child.remove();

    children.clear();

    // The objects the separators name belong to the leaves, which have removed them already.
    entries.clear();
}

void BPTree::InnerNode::unloadHandles()
{
    Node::unloadHandles();

    for (auto& child : children)
        child.unload();
}

void BPTree::InnerNode::removeAt (int index)
{
    // Also refuses an index whose right child slot is missing, so a node with mismatched arrays is
    // left untouched.
    if (index < 0 || index >= count() || (size_t) index + 1 >= children.size())
        return;

    // The child is removed through its handle before the handle itself is erased from the vector.
    children[(size_t) index + 1].remove();
    children.erase (children.begin() + index + 1);
    entries.erase (entries.begin() + index);
}

void BPTree::InnerNode::dump (const std::string& indent, std::string& text)
{
    Node::dump (indent, text);

    for (auto& child : children)
        if (auto* node = child.get())
            node->dump (indent + "\t", text);
}

// No bounds check: index must lie in 0 to count(), and the caller keeps the node within order.
void BPTree::InnerNode::insertAt (int index, const Entry& separator, const Handle<Node>& rightChild)
{
    entries.insert (entries.begin() + index, separator);
    children.insert (children.begin() + index + 1, rightChild);
}

//==============================================================================
BPTree::LeafNode::LeafNode (FileSystem& owner) : Node (owner, TypeTag::leafNode, true) {}

void BPTree::LeafNode::write (juce::OutputStream& out)
{
    Node::write (out);
    out.writeInt64 (idOf (prev));
    out.writeInt64 (idOf (next));
}

bool BPTree::LeafNode::read (juce::InputStream& in)
{
    if (! Node::read (in))
        return false;

    prev = { fileSystem, (juce::uint64) in.readInt64() };
    next = { fileSystem, (juce::uint64) in.readInt64() };
    return true;
}

void BPTree::LeafNode::onRemove()
{
    // The links are only cleared here; the neighbouring leaves are not touched.
    prev = {};
    next = {};

    for (auto& entry : entries)
        entry.value.remove();

    entries.clear();
}

void BPTree::LeafNode::removeAt (int index)
{
    if (index < 0 || index >= count())
        return;

    entries[(size_t) index].value.remove();
    entries.erase (entries.begin() + index);
}
} // namespace varno::fs2
