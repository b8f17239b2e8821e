/*
 * Keeps a directory's name index as a B+-tree in the container's object store: the tree record
 * holds the root handle and the two ends of the leaf chain, inner nodes hold child handles, and
 * leaves hold entries linked by next and prev references. insert descends recursively and passes a
 * Split back up each level, and grows a new root when the old one splits. remove descends carrying
 * each node's neighbours at its level, then mends an underfull node by shifting entries from a
 * fuller neighbour or merging with a sibling, and replaces a root left with one child. Iterators
 * walk the leaf chain, skipping empty leaves and stopping on a loop. Descents stop at maxDepth, so
 * a damaged tree ends early.
 */
#include "fs2/BPTree.h"

#include "fs2/BPTreeNode.h"
#include "fs2/FileSystem.h"
#include "fs2/INode.h"

namespace varno::fs2
{
namespace
{
/** Thrown inside insertion when the key is present already (or the tree is too damaged to take
    the entry); caught by insert, which then reports false. */
struct InsertFailedException : std::exception
{};

// A null handle is written as -1, the value the record uses for an empty tree.
juce::int64 idOf (const HandleBase& handle)
{
    return handle.isNull() ? -1 : (juce::int64) handle.getId();
}

juce::int64 idOf (const ObjectRef& ref)
{
    return ref.isNull() ? -1 : (juce::int64) ref.id;
}

// A function-local static gives ended iterators an entry that lives as long as the program, so
// operator* can always return a reference.
const Entry& emptyEntry()
{
    static const Entry entry;
    return entry;
}
} // namespace

// Result of inserting below a node: no sibling means nothing split; otherwise the sibling must be
// linked into the parent after the separator.
struct BPTree::Split
{
    Handle<Node> sibling;
    Entry separator;

    bool happened() const { return ! sibling.isNull(); }
};

BPTree::BPTree (FileSystem& owner) : FileObject (owner, TypeTag::bpTree) {}

BPTree::~BPTree() = default;

//==============================================================================
void BPTree::write (juce::OutputStream& out)
{
    // The base record (the type tag) comes first, then three 8-byte ids: 4 + 24 = recordSize.
    FileObject::write (out);
    out.writeInt64 (idOf (root));
    out.writeInt64 (idOf (firstLeaf));
    out.writeInt64 (idOf (lastLeaf));
}

bool BPTree::read (juce::InputStream& in)
{
    // The type tag's 4 bytes have already been read by FileObject::read, so only recordSize - 4 =
    // 24 bytes must remain.
    if (! FileObject::read (in) || in.getNumBytesRemaining() < recordSize - 4)
        return false;

    root = Handle<Node> (fileSystem, (juce::uint64) in.readInt64());
    firstLeaf = { fileSystem, (juce::uint64) in.readInt64() };
    lastLeaf = { fileSystem, (juce::uint64) in.readInt64() };
    return true;
}

// The chain ends are only ids and are cleared; the nodes go through removal of the root handle.
void BPTree::onRemove()
{
    firstLeaf = {};
    lastLeaf = {};
    root.remove();
}

std::string BPTree::dump()
{
    std::string text;

    if (auto* node = root.get())
        node->dump ({}, text);

    return text;
}

// A failed allocation gives a null handle, which every caller treats as "no room".
Handle<BPTree::LeafNode> BPTree::makeLeaf()
{
    const auto id = fileSystem->allocate (Node::leafAllocation);

    if (id == HandleBase::noId)
        return {};

    return fileSystem->adopt<LeafNode> (id, std::make_unique<LeafNode> (*fileSystem));
}

Handle<BPTree::InnerNode> BPTree::makeInner()
{
    const auto id = fileSystem->allocate (Node::innerAllocation);

    if (id == HandleBase::noId)
        return {};

    return fileSystem->adopt<InnerNode> (id, std::make_unique<InnerNode> (*fileSystem));
}

//==============================================================================
BPTree::Iterator BPTree::begin()
{
    // skipEmptyLeaves moves on when the first leaf has no entries, so begin() lands on a real
    // entry or has ended.
    if (root.isNull() || firstLeaf.isNull())
        return {};

    Iterator it (firstLeaf.handle<LeafNode>(), 0);
    it.skipEmptyLeaves();
    return it;
}

BPTree::Iterator BPTree::end()
{
    if (root.isNull() || lastLeaf.isNull())
        return {};

    auto leaf = lastLeaf.handle<LeafNode>();
    const auto* node = leaf.get();
    // Points one past the last entry of the last leaf; since every ended iterator compares equal,
    // this also equals an iterator that ran off any leaf.
    return Iterator (leaf, node != nullptr ? (unsigned) node->count() : 0u);
}

BPTree::Iterator BPTree::find (const juce::String& key)
{
    // Each node is resolved in the handle its parent holds (the root in the tree's own), so the
    // path stays loaded with the tree, as insert and remove keep it: a lookup costs one pass
    // through the levels, not a load of every node from the object store.
    const Handle<Node>* current = &root;

    for (int depth = 0; depth <= maxDepth; ++depth)
    {
        auto* node = current->get();

        if (node == nullptr)
            return end();

        if (node->isLeaf != 0)
        {
            // lowerBound gives the first entry not less than the key, so only an exact match there
            // is a hit.
            const auto i = node->lowerBound (key);

            if (i < node->count() && node->entries[(size_t) i].key == key)
                return Iterator (Handle<LeafNode> (*current), (unsigned) i);

            return end();
        }

        auto& inner = static_cast<InnerNode&> (*node);
        // A separator equals the first key of the child on its right, so upperBound sends an equal
        // key right, e.g. separators {"m"} and key "m" give index 1.
        const auto i = (size_t) inner.upperBound (key);

        if (i >= inner.children.size())
            return end();

        current = &inner.children[i];
    }

    return end();
}

//==============================================================================
bool BPTree::insert (const Entry& entry)
{
    // An empty tree first gets a single leaf that is root, first leaf and last leaf at once.
    if (root.isNull())
    {
        auto leaf = makeLeaf();

        if (leaf.isNull())
            return false;

        root = leaf;
        firstLeaf = { fileSystem, leaf.getId() };
        lastLeaf = firstLeaf;
    }

    auto* top = root.get();

    if (top == nullptr)
        return false;

    try
    {
        // Duplicate keys and unloadable children throw from any depth; the throw comes before the
        // leaf is changed, so false means nothing was added.
        auto split = insertInto (*top, entry, 0);

        // The old root split, so a new inner root takes the old root in child slot 0 and the
        // sibling after the separator, adding one level.
        if (split.happened())
        {
            auto newRoot = makeInner();

            if (auto* inner = newRoot.get())
            {
                inner->children[0] = root;
                inner->insertAt (0, split.separator, split.sibling);
                root = newRoot;
            }
        }
    }
    catch (const InsertFailedException&)
    {
        return false;
    }

    return true;
}

BPTree::Split BPTree::insertInto (Node& node, const Entry& entry, int depth)
{
    if (depth > maxDepth)
        throw InsertFailedException();

    if (node.isLeaf != 0)
    {
        const auto i = node.lowerBound (entry.key);

        if (i < node.count() && node.entries[(size_t) i].key == entry.key)
            throw InsertFailedException();

        node.entries.insert (node.entries.begin() + i, entry);
        // A leaf splits only once it exceeds order, i.e. at 65 entries.
        return node.count() > order ? splitLeaf (static_cast<LeafNode&> (node)) : Split();
    }

    auto& inner = static_cast<InnerNode&> (node);
    const auto i = (size_t) inner.upperBound (entry.key);
    auto* child = i < inner.children.size() ? inner.children[i].get() : nullptr;

    if (child == nullptr)
        throw InsertFailedException();

    auto split = insertInto (*child, entry, depth + 1);

    if (! split.happened())
        return {};

    // The separator goes in key order, with the new sibling as the child just right of it.
    inner.insertAt (inner.lowerBound (split.separator.key), split.separator, split.sibling);
    return inner.count() > order ? splitInner (inner) : Split();
}

// Of 65 entries, the first 32 stay and 33 move right; the separator is a copy of the right leaf's
// first entry, because leaves keep every key.
BPTree::Split BPTree::splitLeaf (LeafNode& leaf)
{
    auto made = makeLeaf();
    auto* right = made.get();

    if (right == nullptr)
        return {}; // no room for a new node: the leaf keeps the extra entry

    right->entries.assign (leaf.entries.begin() + minFill, leaf.entries.end());
    leaf.entries.resize ((size_t) minFill);

    // The new leaf is spliced between the leaf and its old successor in both directions, and
    // becomes lastLeaf when the leaf was last.
    right->next = leaf.next;
    right->prev = { fileSystem, leaf.getId() };

    if (! leaf.next.isNull())
    {
        auto after = leaf.next.handle<LeafNode>();

        if (auto* node = after.get())
            node->prev = { fileSystem, made.getId() };
    }
    else
    {
        lastLeaf = { fileSystem, made.getId() };
    }

    leaf.next = { fileSystem, made.getId() };
    return { Handle<Node> (made), right->entries.front() };
}

BPTree::Split BPTree::splitInner (InnerNode& inner)
{
    auto made = makeInner();
    auto* right = made.get();

    if (right == nullptr)
        return {};

    // 65 entries and 66 children: entries 0-31 and children 0-32 stay, entry 32 moves up,
    // entries 33-64 and children 33-65 go right.
    right->entries.assign (inner.entries.begin() + minFill + 1, inner.entries.end());
    right->children.assign (inner.children.begin() + minFill + 1, inner.children.end());
    // The middle entry is copied out before the resize below discards it; unlike a leaf split it
    // stays in neither half.
    Split split{ Handle<Node> (made), inner.entries[(size_t) minFill] };
    inner.entries.resize ((size_t) minFill);
    inner.children.resize ((size_t) minFill + 1);
    return split;
}

//==============================================================================
bool BPTree::remove (const juce::String& key)
{
    auto* top = root.get();

    if (top == nullptr)
        return false;

    // The root has no parent and no neighbours, so it is never rebalanced, only emptied or
    // replaced.
    return removeFrom (*top, key, nullptr, 0, {}, 0) != Removal::notFound;
}

namespace
{
// Gives the neighbour across a parent's edge: the last child of the parent's left neighbour;
// leaves and missing nodes give null.
BPTree::Node* lastChildOf (BPTree::Node* node)
{
    auto* inner = dynamic_cast<BPTree::InnerNode*> (node);
    return inner != nullptr && ! inner->children.empty() ? inner->children.back().get() : nullptr;
}

BPTree::Node* firstChildOf (BPTree::Node* node)
{
    auto* inner = dynamic_cast<BPTree::InnerNode*> (node);
    return inner != nullptr && ! inner->children.empty() ? inner->children.front().get() : nullptr;
}
} // namespace

BPTree::Removal BPTree::removeFrom (Node& node, const juce::String& key, InnerNode* parent, int indexInParent,
                                    const Neighbours& neighbours, int depth)
{
    if (depth > maxDepth)
        return Removal::notFound;

    if (node.isLeaf != 0)
    {
        const auto i = node.lowerBound (key);

        if (i >= node.count() || node.entries[(size_t) i].key != key)
            return Removal::notFound;

        node.removeAt (i);

        // A root leaf may hold any number of entries; only when it empties does the tree revert to
        // having no root.
        if (parent == nullptr)
        {
            if (node.entries.empty())
            {
                firstLeaf = {};
                lastLeaf = {};
                root.remove();
            }

            return Removal::done;
        }

        // Below minFill (32) a non-root leaf must borrow entries or merge.
        return node.count() >= minFill ? Removal::done : rebalance (node, *parent, indexInParent, neighbours);
    }

    auto& inner = static_cast<InnerNode&> (node);
    const auto i = inner.upperBound (key);
    const auto last = (int) inner.children.size() - 1;

    if (i > last)
        return Removal::notFound;

    auto* child = inner.children[(size_t) i].get();

    if (child == nullptr)
        return Removal::notFound;

    // The child's neighbours at its own level; across the edge of this node they are children of
    // this node's neighbours, and their anchor is then some node other than this one.
    Neighbours childNeighbours;
    childNeighbours.left = i > 0 ? inner.children[(size_t) i - 1].get() : lastChildOf (neighbours.left);
    childNeighbours.right = i < last ? inner.children[(size_t) i + 1].get() : firstChildOf (neighbours.right);
    // A neighbour counts as a sibling only when it lies under this same inner node; shifts and
    // merges need the separator they share.
    childNeighbours.leftAnchor = i > 0 ? &inner : nullptr;
    childNeighbours.rightAnchor = i < last ? &inner : nullptr;

    const auto result = removeFrom (*child, key, &inner, i, childNeighbours, depth + 1);

    if (result == Removal::notFound)
        return Removal::notFound;

    if (result == Removal::merged)
    {
        // A child that still holds entries absorbed its right sibling; an emptied one went into
        // its left sibling.
        const auto drop = child->entries.empty() ? i - 1 : i;
        const bool leaves = child->isLeaf != 0;

        if (drop >= 0 && drop < inner.count())
        {
            inner.removeAt (drop);

            // Keeps a leaf-level separator equal to the first key of the leaf on its right, the
            // form that splitLeaf and find rely on.
            if (leaves && drop < inner.count() && (size_t) drop + 1 < inner.children.size())
                if (auto* rightChild = inner.children[(size_t) drop + 1].get();
                    rightChild != nullptr && ! rightChild->entries.empty())
                    inner.entries[(size_t) drop] = rightChild->entries.front();
        }
    }

    if (parent == nullptr)
    {
        // A root inner node left with no separators has one child, which becomes the root; its
        // child list is cleared first so the removed old root no longer refers to the new one.
        if (inner.entries.empty() && ! inner.children.empty())
        {
            Handle<Node> only = inner.children.front();
            inner.children.clear();
            Handle<Node> old = root;
            root = only;
            old.remove();
        }

        return Removal::done;
    }

    return inner.count() >= minFill ? Removal::done : rebalance (inner, *parent, indexInParent, neighbours);
}

// Prefers borrowing from a neighbour above minFill, but only a sibling can give, because a shift
// moves the shared separator. Example: node at 31, left sibling at 32, right cousin at 40: the
// cousin cannot give, so the node merges into the left sibling, 31 + 32 = 63 entries, within
// order. With no sibling at all the node stays as it is.
BPTree::Removal BPTree::rebalance (Node& node, InnerNode& parent, int indexInParent, const Neighbours& neighbours)
{
    auto* left = neighbours.left;
    auto* right = neighbours.right;
    const auto* leftAnchor = neighbours.leftAnchor;
    const auto* rightAnchor = neighbours.rightAnchor;

    // Neighbours of another kind than this node only occur in a damaged tree; leave them alone.
    if (left != nullptr && left->isLeaf != node.isLeaf)
        left = nullptr;

    if (right != nullptr && right->isLeaf != node.isLeaf)
        right = nullptr;

    const bool leftRich = left != nullptr && left->count() > minFill;
    const bool rightRich = right != nullptr && right->count() > minFill;
    const bool leftSibling = left != nullptr && leftAnchor == &parent;
    const bool rightSibling = right != nullptr && rightAnchor == &parent;

    if (leftRich || rightRich)
    {
        if (left != nullptr && ! leftRich && rightRich)
        {
            if (rightSibling)
                shiftFromRight (node, *right, parent, indexInParent);
            else if (leftSibling)
                return merge (*left, node, parent, indexInParent - 1), Removal::merged;
        }
        else if (leftRich && right != nullptr && ! rightRich)
        {
            if (leftSibling)
                shiftFromLeft (node, *left, parent, indexInParent);
            else if (rightSibling)
                return merge (node, *right, parent, indexInParent), Removal::merged;
        }
        else if (leftSibling && rightSibling)
        {
            // With two full siblings, the fuller one gives, which evens out the most.
            if (left->count() > right->count())
                shiftFromLeft (node, *left, parent, indexInParent);
            else
                shiftFromRight (node, *right, parent, indexInParent);
        }
        else if (leftSibling)
        {
            shiftFromLeft (node, *left, parent, indexInParent);
        }
        else if (rightSibling)
        {
            shiftFromRight (node, *right, parent, indexInParent);
        }

        return Removal::done;
    }

    // Neither neighbour can give, so merge with a sibling, left first: the two sizes sum to at
    // most 64 (65 with a separator for inner nodes), which fits one node.
    if (leftSibling)
        return merge (*left, node, parent, indexInParent - 1), Removal::merged;

    if (rightSibling)
        return merge (node, *right, parent, indexInParent), Removal::merged;

    return Removal::done;
}

void BPTree::shiftFromRight (Node& node, Node& right, InnerNode& parent, int indexInParent)
{
    // Moves half the difference, e.g. node 31 and right 40 give n = 4, leaving 35 and 36.
    const auto n = (right.count() - node.count()) / 2;

    if (n < 1 || indexInParent < 0 || indexInParent >= parent.count())
        return;

    // The separator between the node and its right sibling sits at the node's own index in the
    // parent.
    auto& separator = parent.entries[(size_t) indexInParent];

    if (node.isLeaf != 0)
    {
        node.entries.insert (node.entries.end(), right.entries.begin(), right.entries.begin() + n);
        right.entries.erase (right.entries.begin(), right.entries.begin() + n);
        separator = right.entries.front();
        return;
    }

    auto& inner = static_cast<InnerNode&> (node);
    auto& from = static_cast<InnerNode&> (right);

    if ((int) from.children.size() < n)
        return;

    // For inner nodes the separator comes down first, then n - 1 right entries and n right
    // children follow; right entry n - 1 goes up. With n = 4 the node gains 4 entries and 4
    // children.
    inner.entries.push_back (separator);
    inner.entries.insert (inner.entries.end(), from.entries.begin(), from.entries.begin() + n - 1);
    inner.children.insert (inner.children.end(), from.children.begin(), from.children.begin() + n);
    separator = from.entries[(size_t) n - 1];
    from.entries.erase (from.entries.begin(), from.entries.begin() + n);
    from.children.erase (from.children.begin(), from.children.begin() + n);
}

void BPTree::shiftFromLeft (Node& node, Node& left, InnerNode& parent, int indexInParent)
{
    // Mirror of shiftFromRight, e.g. left 40 and node 31 give n = 4.
    const auto n = (left.count() - node.count()) / 2;

    if (n < 1 || indexInParent < 1 || indexInParent > parent.count())
        return;

    // The separator between the left sibling and the node sits one index before the node.
    auto& separator = parent.entries[(size_t) indexInParent - 1];
    const auto leftCount = left.count();

    if (node.isLeaf != 0)
    {
        node.entries.insert (node.entries.begin(), left.entries.end() - n, left.entries.end());
        left.entries.resize ((size_t) (leftCount - n));
        separator = node.entries.front();
        return;
    }

    auto& inner = static_cast<InnerNode&> (node);
    auto& from = static_cast<InnerNode&> (left);
    const auto childCount = (int) from.children.size();

    if (childCount < n)
        return;

    // Left's last n - 1 entries plus the old separator go to the front; the left entry at
    // leftCount - n (36 when 40 and 4) goes up, and left keeps entries 0-35.
    std::vector<Entry> front (from.entries.end() - (n - 1), from.entries.end());
    front.push_back (separator);
    inner.entries.insert (inner.entries.begin(), front.begin(), front.end());
    inner.children.insert (inner.children.begin(), from.children.end() - n, from.children.end());
    separator = from.entries[(size_t) (leftCount - n)];
    from.entries.resize ((size_t) (leftCount - n));
    from.children.resize ((size_t) (childCount - n));
}

// Everything moves into the left node; the parent then drops the separator and the emptied right
// node.
void BPTree::merge (Node& left, Node& right, InnerNode& parent, int separatorIndex)
{
    if (left.isLeaf != 0)
    {
        auto& to = static_cast<LeafNode&> (left);
        auto& from = static_cast<LeafNode&> (right);
        to.entries.insert (to.entries.end(), from.entries.begin(), from.entries.end());
        from.entries.clear();
        // The emptied right leaf is unlinked from the chain, and lastLeaf moves when it was the
        // last leaf.
        to.next = from.next;

        if (! from.next.isNull())
        {
            auto after = from.next.handle<LeafNode>();

            if (auto* node = after.get())
                node->prev = { fileSystem, to.getId() };
        }
        else
        {
            lastLeaf = { fileSystem, to.getId() };
        }

        return;
    }

    auto& to = static_cast<InnerNode&> (left);
    auto& from = static_cast<InnerNode&> (right);

    // For inner nodes the parent's separator comes down between the two halves: 31 + 1 + 32 = 64
    // entries, 65 children.
    if (separatorIndex >= 0 && separatorIndex < parent.count())
        to.entries.push_back (parent.entries[(size_t) separatorIndex]);

    to.entries.insert (to.entries.end(), from.entries.begin(), from.entries.end());
    to.children.insert (to.children.end(), from.children.begin(), from.children.end());
    from.entries.clear();
    from.children.clear();
}

//==============================================================================
BPTree::Iterator::Iterator (const Handle<LeafNode>& leafNode, unsigned position) : leaf (leafNode), index (position) {}

const Entry& BPTree::Iterator::operator*() const
{
    const auto* node = leaf.get();
    return node != nullptr && index < node->entries.size() ? node->entries[index] : emptyEntry();
}

bool BPTree::Iterator::hasEnded() const
{
    const auto* node = leaf.get();
    return node == nullptr || index >= node->entries.size();
}

// Ended iterators are equal whatever leaf they hold, so begin() == end() on an empty or damaged
// tree.
bool BPTree::Iterator::operator== (const Iterator& other) const
{
    const auto ended = hasEnded();

    if (ended || other.hasEnded())
        return ended == other.hasEnded();

    return index == other.index && leaf.getId() == other.leaf.getId();
}

BPTree::Iterator& BPTree::Iterator::operator++()
{
    if (hasEnded())
        return *this;

    ++index;
    skipEmptyLeaves();
    return *this;
}

// Hops along next links until the index falls inside a leaf, the chain ends, or damage stops the
// walk; the iterator then stays where it stopped, so hasEnded tells whether it found an entry.
void BPTree::Iterator::skipEmptyLeaves()
{
    for (;;)
    {
        const auto* node = leaf.get();

        if (node == nullptr || index < node->entries.size() || node->next.isNull())
            return;

        // Each real leaf fills a region of its own, which bounds how many a walk can meet.
        if (hopsLeft < 0)
            hopsLeft =
                node->fileSystem->getFileLength() / (BPTree::Node::leafAllocation + FileSystem::lengthPrefixSize) + 2;

        if (hopsLeft-- == 0)
            return;

        if (! node->entries.empty())
        {
            // Remembers the highest key walked so far, so the next leaf must begin above it.
            lastKey = node->entries.back().key;
            hasLastKey = true;
        }

        auto nextLeaf = node->next.handle<LeafNode>();
        const auto* following = nextLeaf.get();

        // A next leaf that does not load, or whose keys do not rise above the ones already walked
        // (a chain that loops back), ends the walk here.
        if (following == nullptr
            || (hasLastKey && ! following->entries.empty() && following->entries.front().key.compare (lastKey) <= 0))
            return;

        leaf = nextLeaf;
        index = 0;
    }
}
} // namespace varno::fs2
