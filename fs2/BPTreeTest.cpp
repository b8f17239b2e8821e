/*
 * Tests the directory index B+-tree through a real container file: splitting, key order,
 * rebalancing on removal, removal of the named objects, the loads and writes caused by lookups, a
 * random comparison with std::map, and behaviour on damaged records. TreeChecker walks a tree
 * recursively and checks fill, key order and key ranges for every node and equal depth for all
 * leaves. It then follows the leaf chain to see that it matches the leaves found by the walk.
 * BPTreeTest opens a fresh container for each test and reaches the tree through the root
 * directory's index. DamagedTreeTest builds a 200-key tree, keeps the container bytes, and patches
 * fields at offsets computed from node ids.
 */
#include "fs2/BPTree.h"

#include "fs2/BPTreeNode.h"
#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"
#include "fs2/Header.h"
#include "fs2/testing/ContainerBytes.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using namespace varno::fs2;
using namespace varno::fs2::testing;
using varno::testing::readBytes;
using varno::testing::ScratchFolder;
using varno::testing::writeBytes;

namespace
{
using Node = BPTree::Node;
using InnerNode = BPTree::InnerNode;
using LeafNode = BPTree::LeafNode;

/** Checks every structural rule of a tree and returns its depth (0 when empty). Collects the
    leaves in key order so the chain can be compared with them. */
struct TreeChecker
{
    std::vector<juce::uint64> leaves;
    int leafDepth = -1;

    // low is an inclusive and high an exclusive bound on the node's keys, with null meaning
    // unbounded. The ASSERT_ macros return from this void function at the first failure, which is
    // why check, returning int, uses EXPECT_ instead.
    void node (const Handle<Node>& handle, bool isRoot, int depth, const juce::String* low, const juce::String* high)
    {
        auto* n = handle.get();
        ASSERT_NE (n, nullptr);
        ASSERT_LE (n->count(), BPTree::order);

        if (! isRoot)
        {
            // Only the root may hold fewer than minFill entries.
            ASSERT_GE (n->count(), BPTree::minFill) << "underfull node at depth " << depth;
        }

        for (size_t i = 1; i < n->entries.size(); ++i)
            ASSERT_LT (n->entries[i - 1].key.compare (n->entries[i].key), 0);

        if (! n->entries.empty())
        {
            if (low != nullptr)
            {
                ASSERT_GE (n->entries.front().key.compare (*low), 0);
            }
            if (high != nullptr)
            {
                ASSERT_LT (n->entries.back().key.compare (*high), 0);
            }
        }

        // The first leaf reached fixes the depth that every later leaf must match.
        if (n->isLeaf != 0)
        {
            if (leafDepth < 0)
                leafDepth = depth;
            ASSERT_EQ (depth, leafDepth) << "leaves at different depths";
            leaves.push_back (handle.getId());
            return;
        }

        auto* inner = static_cast<InnerNode*> (n);
        ASSERT_GE (inner->count(), 1);
        ASSERT_EQ (inner->children.size(), inner->entries.size() + 1);

        for (size_t i = 0; i < inner->children.size(); ++i)
        {
            // Child i gets separator i - 1 as its inclusive lower bound and separator i as its
            // exclusive upper bound, inheriting the parent's bounds at either end.
            const auto* childLow = i == 0 ? low : &inner->entries[i - 1].key;
            const auto* childHigh = i == inner->entries.size() ? high : &inner->entries[i].key;
            node (inner->children[i], false, depth + 1, childLow, childHigh);
        }
    }

    int check (BPTree& tree)
    {
        if (tree.root.isNull())
        {
            EXPECT_TRUE (tree.firstLeaf.isNull());
            EXPECT_TRUE (tree.lastLeaf.isNull());
            return 0;
        }

        // The root counts as depth 1, so a tree that is a single leaf reports 1.
        node (tree.root, true, 1, nullptr, nullptr);

        // The chain visits the same leaves in the same order, with matching back links.
        std::vector<juce::uint64> chain;
        juce::uint64 previous = HandleBase::noId;

        // Stops once the chain is longer than the leaf list, so a looping chain cannot keep the
        // test running; a failed load ends it too.
        for (auto ref = tree.firstLeaf; ! ref.isNull() && chain.size() <= leaves.size();)
        {
            auto leaf = ref.handle<LeafNode>();
            if (leaf.get() == nullptr)
                break;
            EXPECT_EQ (leaf->prev.id, previous);
            chain.push_back (ref.id);
            previous = ref.id;
            ref = leaf->next;
        }

        EXPECT_EQ (chain, leaves);
        EXPECT_EQ (tree.lastLeaf.id, leaves.empty() ? HandleBase::noId : leaves.back());
        return leafDepth;
    }
};

class BPTreeTest : public ::testing::Test
{
protected:
    ScratchFolder scratch{ "tree" };
    juce::File container = scratch / "tree.zyb";
    std::unique_ptr<FileSystem> fs;

    /** Writable opening makes the container when there is none yet. */
    void open (bool readOnly)
    {
        // A read-only open stays read-only; a writable open uses the existing file or creates one.
        fs = std::make_unique<FileSystem> (container, readOnly                   ? OpenMode::readOnly
                                                      : container.existsAsFile() ? OpenMode::readWrite
                                                                                 : OpenMode::create);
    }
    void close() { fs.reset(); }

    BPTree& tree() { return *fs->getRootDirectory()->index.get(); }

    Entry entry (const juce::String& key, juce::int64 value = 0)
    {
        // The value becomes the file reference's size, which MatchesAModelThroughRandomOperations
        // reads back to compare with the model.
        return { key, Handle<INode> (fs->makeFileRef (key, -1, value, 0)) };
    }

    std::vector<juce::String> keys()
    {
        std::vector<juce::String> all;
        for (auto it = tree().begin(); it != tree().end(); ++it)
            all.push_back (it->key);
        return all;
    }

    void SetUp() override { open (false); }
};

// Zero-padded to three digits, so keys up to 999 sort in numeric order under string comparison.
juce::String key (int i)
{
    return juce::String::formatted ("k%03d", i);
}

TEST_F (BPTreeTest, SixtyFifthKeySplitsTheOnlyLeaf)
{
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE (tree().insert (entry (key (i))));

    EXPECT_EQ (tree().root->isLeaf, 1);
    EXPECT_EQ (tree().root->count(), 64);

    // The 65th key overflows the leaf: 32 entries stay left, 33 move right, and the first right
    // key, k032, is copied up as the only separator.
    ASSERT_TRUE (tree().insert (entry (key (64))));
    auto* root = dynamic_cast<InnerNode*> (tree().root.get());
    ASSERT_NE (root, nullptr);
    ASSERT_EQ (root->count(), 1);
    EXPECT_EQ (root->entries[0].key, key (32));
    EXPECT_EQ (root->children[0]->count(), 32);
    EXPECT_EQ (root->children[1]->count(), 33);
    EXPECT_EQ (TreeChecker().check (tree()), 2);

    // A key equal to a separator lives right of it.
    const auto found = tree().find (key (32));
    // An equal key lands at index 0 of the right leaf, matching the inclusive lower bound
    // TreeChecker expects of child 1.
    EXPECT_EQ (found.getLeaf().getId(), root->children[1].getId());
    EXPECT_EQ (found.getIndex(), 0u);
}

TEST_F (BPTreeTest, KeysAreCaseSensitiveAndOrderedByCodePoint)
{
    for (auto k : { "a", "B", "A", "b", "\xc3\xa9", "Z" })
        ASSERT_TRUE (tree().insert (entry (juce::String::fromUTF8 (k))));

    // A duplicate insert returns false and leaves the tree unchanged.
    EXPECT_FALSE (tree().insert (entry ("a")));
    // Plain code point order: every capital before every lower-case letter, and the non-ASCII key
    // after all of them.
    EXPECT_EQ (keys(), (std::vector<juce::String>{ "A", "B", "Z", "a", "b", juce::String::fromUTF8 ("\xc3\xa9") }));
    EXPECT_TRUE (tree().find ("c") == tree().end());
    EXPECT_EQ (tree().find ("b")->key, "b");
}

// Removing from the left of two leaves, with the right leaf holding `rightCount` entries.
TEST_F (BPTreeTest, UnderfullLeafShiftsOrMerges)
{
    struct Case
    {
        int rightCount;
        int leftAfter, rightAfter; // rightAfter 0: merged into one leaf
    };

    // The left leaf starts at 32 and drops to 31 when k000 is removed. With 32 on the right, 31 +
    // 32 = 63 fit one leaf, so the two merge into a single-leaf root. With 33, one entry moves
    // left, giving 32 and 32. With 35, the 66 entries split evenly into 33 and 33.
    for (auto c : { Case{ 32, 63, 0 }, Case{ 33, 32, 32 }, Case{ 35, 33, 33 } })
    {
        SCOPED_TRACE (c.rightCount);
        close();
        container.deleteFile();
        open (false);

        for (int i = 0; i < 65; ++i)
            tree().insert (entry (key (i)));
        // The first 65 inserts leave 32 keys left and 33 right; this loop adds rightCount - 33
        // more to the right leaf.
        for (int i = 65; i < 32 + c.rightCount; ++i) // the right leaf starts with 33
            tree().insert (entry (key (i)));
        // Removing from the right brings it down to 32 without touching the left leaf.
        if (c.rightCount == 32)
            tree().remove (key (64));

        ASSERT_TRUE (tree().remove (key (0)));
        EXPECT_EQ (TreeChecker().check (tree()), c.rightAfter == 0 ? 1 : 2);

        if (c.rightAfter == 0)
        {
            EXPECT_EQ (tree().root->count(), c.leftAfter);
            continue;
        }

        auto* root = static_cast<InnerNode*> (tree().root.get());
        EXPECT_EQ (root->children[0]->count(), c.leftAfter);
        EXPECT_EQ (root->children[1]->count(), c.rightAfter);
        // After a shift, the separator follows the right leaf's new first key.
        EXPECT_EQ (root->entries[0].key, root->children[1]->entries[0].key);
    }
}

TEST_F (BPTreeTest, RemovingTheLastKeyEmptiesTheTree)
{
    tree().insert (entry ("only"));
    EXPECT_FALSE (tree().remove ("other"));
    EXPECT_TRUE (tree().remove ("only"));
    EXPECT_TRUE (tree().root.isNull());
    EXPECT_TRUE (tree().begin() == tree().end());
    EXPECT_FALSE (tree().remove ("only"));
}

TEST_F (BPTreeTest, RemovalRemovesTheObject)
{
    auto made = fs->makeDirectory ("d");
    made->createDirectory ("inside");
    ASSERT_TRUE (tree().insert ({ "d", Handle<INode> (made) }));
    auto inner = made->find ("inside");
    ASSERT_NE (inner.get(), nullptr);

    ASSERT_TRUE (tree().remove ("d"));
    EXPECT_TRUE (made->removed);
    EXPECT_TRUE (inner->removed);
}

// A lookup costs the levels of the tree, not the entries: the first one of a name loads at most
// the tree's record, one node per level and the entry; nodes stay loaded with their parents, so
// looking the names up again loads nothing; and lookups change nothing, so nothing is written and
// a writable container is closed as it was.
TEST_F (BPTreeTest, LookupsLoadTheirPathOnceAndWriteNothing)
{
    constexpr int count = 6000; // three levels: more leaves than one node can hold
    constexpr juce::uint64 levels = 3;

    // 7 and 13 share no factor with 6000, so i * 7 % count and i * 13 % count each visit every key
    // once, in scattered order.
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE (tree().insert (entry (key (i * 7 % count))));

    ASSERT_EQ (TreeChecker().check (tree()), (int) levels);
    close();

    for (const bool readOnly : { true, false })
    {
        SCOPED_TRACE (readOnly ? "read-only" : "writable");
        const auto before = readBytes (container);
        open (readOnly);
        // For each pass, the largest number of loads caused by any single lookup.
        juce::uint64 mostLoads[2] = {}, written = 0;

        {
            // Scoped so the directory handle is released before close().
            auto directory = fs->getRootDirectory();
            ASSERT_NE (directory.get(), nullptr);
            auto counts = fs->getStatistics();

            for (int pass = 0; pass < 2; ++pass)
            {
                for (int i = 0; i < count; ++i)
                {
                    const auto name = key (i * 13 % count);
                    ASSERT_EQ (directory->find (name)->name, name);
                    const auto now = fs->getStatistics();
                    mostLoads[pass] = std::max (mostLoads[pass], now.loads - counts.loads);
                    counts = now;
                }
            }

            written = counts.recordsWritten;
        }

        close();
        EXPECT_LE (mostLoads[0], levels + 2) << "objects loaded by the first lookup of a name";
        EXPECT_EQ (mostLoads[1], 0u) << "objects loaded by a lookup of a name looked up before";
        EXPECT_EQ (written, 0u) << "records written by lookups";
        EXPECT_TRUE (readBytes (container) == before) << "the container changed on closing";
    }
}

// Thousands of random inserts and removals against std::map, through three levels and back,
// with the container closed and reopened between the phases.
TEST_F (BPTreeTest, MatchesAModelThroughRandomOperations)
{
    std::mt19937 random (20261213);
    std::map<std::string, juce::int64> model;
    // Mixed case, digits, punctuation and multi-byte UTF-8 letters, so ordering is exercised
    // beyond ASCII.
    const char* alphabet[] = { "a", "b", "C", "D", "0", "_", ".", "\xc3\xa9", "\xe6\xbc\xa2" };

    auto randomKey = [&]
    {
        std::string k;
        // Keys of 1 to 5 symbols from a small alphabet, so random inserts often collide and
        // removals of random keys sometimes hit.
        const auto length = 1 + random() % 5;
        for (unsigned i = 0; i < length; ++i)
            k += alphabet[random() % std::size (alphabet)];
        return k;
    };

    auto sameContent = [&]
    {
        auto it = tree().begin();
        for (const auto& [k, v] : model)
        {
            ASSERT_FALSE (it == tree().end());
            ASSERT_EQ (it->key.toStdString(), k);
            ASSERT_EQ (Handle<File> (it->value)->size, v);
            ++it;
        }
        EXPECT_TRUE (it == tree().end());
    };

    auto compare = [&] (const char* when)
    {
        SCOPED_TRACE (when);
        sameContent();
        return TreeChecker().check (tree());
    };

    auto insertOne = [&]
    {
        const auto k = randomKey();
        const auto v = (juce::int64) random();
        // insert must report true exactly when the key was absent; the model keeps the first value
        // stored under a key.
        const bool fresh = model.count (k) == 0;
        ASSERT_EQ (tree().insert (entry (juce::String::fromUTF8 (k.c_str()), v)), fresh) << k;
        if (fresh)
            model[k] = v;
    };

    auto removeOne = [&] (bool present)
    {
        auto k = randomKey();
        if (present && ! model.empty())
            k = std::next (model.begin(), (long) (random() % model.size()))->first;
        // remove must succeed exactly when the model held the key.
        ASSERT_EQ (tree().remove (juce::String::fromUTF8 (k.c_str())), model.erase (k) == 1) << k;
        if (present)
        {
            // After a removal, the next surviving key must still be found, which catches a
            // rebalance that lost neighbouring entries.
            const auto probe = model.lower_bound (k);
            if (probe != model.end())
            {
                ASSERT_EQ (tree().find (juce::String::fromUTF8 (probe->first.c_str()))->key.toStdString(),
                           probe->first);
            }
        }
    };

    int deepest = 0;

    for (int i = 0; i < 7000; ++i)
    {
        insertOne();
        if (i % 1000 == 999)
            deepest = std::max (deepest, compare ("growing"));
    }

    // The growing phase must reach three levels at one of its checkpoints.
    EXPECT_EQ (deepest, 3);
    close();
    open (false);
    compare ("reopened after growing");

    for (int i = 0; i < 8000; ++i)
    {
        if (random() % 2 != 0)
            insertOne();
        else
            removeOne (random() % 4 != 0);
        if (i % 1000 == 999)
            compare ("mixed");
    }

    close();
    open (false);
    compare ("reopened after mixing");

    // Shrinks to 20 keys, which fit in one leaf, so the final check expects depth 1.
    while (model.size() > 20)
    {
        removeOne (true);
        // Checks each time the size reaches a multiple of 500.
        if (model.size() % 500 == 0)
            compare ("shrinking");
    }

    EXPECT_EQ (compare ("shrunk"), 1);
    close();
    // A read-only reopen must show the same content and structure that the writable session left.
    open (true);
    compare ("reopened read-only");
    close();
    open (false);

    while (! model.empty())
        removeOne (true);

    // Depth 0 means a null root and null first and last leaf links.
    EXPECT_EQ (compare ("emptied"), 0);
}

//==============================================================================
// Damaged trees: walks end, lookups miss, nothing hangs.
class DamagedTreeTest : public BPTreeTest
{
protected:
    juce::uint64 firstLeaf = 0, lastLeaf = 0, root = 0;
    std::string bytes;

    void SetUp() override
    {
        open (false);
        for (int i = 0; i < 200; ++i)
            tree().insert (entry (key (i)));
        firstLeaf = tree().firstLeaf.id;
        lastLeaf = tree().lastLeaf.id;
        root = tree().root.getId();
        close();
        bytes = readBytes (container);
    }

    size_t nextFieldOf (juce::uint64 leaf)
    {
        // Node ids are used as byte offsets of their records. The offset skips the tag and count,
        // n entries of 264 bytes, and the previous-leaf link, landing on the next-leaf link.
        return (size_t) leaf + 8 + 264 * (size_t) int32At (bytes, (size_t) leaf + 4) + 8;
    }

    int walk()
    {
        int n = 0;
        auto directory = fs->getRootDirectory();
        // Capped at 100000 steps so an undetected loop fails the count instead of hanging.
        for (auto it = directory->begin(); it != directory->end() && n < 100000; ++it)
            ++n;
        return n;
    }
};

TEST_F (DamagedTreeTest, LeafChainThatLoopsEndsTheWalk)
{
    // The last leaf's next link now points back at the first leaf; the walk must still stop after
    // the 200 keys.
    putInt64 (bytes, nextFieldOf (lastLeaf), (juce::int64) firstLeaf);
    writeBytes (container, bytes);
    open (true);
    EXPECT_EQ (walk(), 200);
}

TEST_F (DamagedTreeTest, LeafThatPointsAtItselfEndsTheWalk)
{
    putInt64 (bytes, nextFieldOf (firstLeaf), (juce::int64) firstLeaf);
    writeBytes (container, bytes);
    open (true);
    // The first leaf holds 32 keys, because ascending inserts never add to it after the first
    // split. The walk visits it once and stops.
    EXPECT_EQ (walk(), 32);
}

TEST_F (DamagedTreeTest, BrokenChainOrChildEndsWalksAndLookups)
{
    struct Case
    {
        const char* what;
        juce::int64 value;
    };

    for (auto c : { Case{ "past the end", 1LL << 40 }, Case{ "not a leaf", 608 }, Case{ "no leaf", -1 } })
    {
        SCOPED_TRACE (c.what);
        auto damaged = bytes;
        putInt64 (damaged, nextFieldOf (firstLeaf), c.value);
        // Offset of the root's second child id, past the tag, count, entries and child 0.
        putInt64 (damaged, (size_t) root + 8 + 264 * (size_t) int32At (bytes, (size_t) root + 4) + 8,
                  c.value); // child 1
        writeBytes (container, damaged);
        open (true);
        EXPECT_EQ (walk(), 32);
        EXPECT_NE (fs->getINode (key (0)).get(), nullptr);
        // key(40) lies in the second leaf, reachable only through the damaged chain link or child
        // id.
        EXPECT_EQ (fs->getINode (key (40)).get(), nullptr);
        close();
    }
}

TEST_F (DamagedTreeTest, NodeWithImpossibleCountDoesNotLoad)
{
    for (auto count : { -1, 65, 1 << 30 })
    {
        auto damaged = bytes;
        // All three counts lie outside 0 to 64, so Node::read rejects the root before allocating
        // entries.
        putInt32 (damaged, (size_t) root + 4, count);
        writeBytes (container, damaged);
        open (true);
        EXPECT_EQ (fs->getINode (key (0)).get(), nullptr);
        EXPECT_EQ (walk(), 200); // the leaf chain does not need the root
        close();
    }
}

TEST_F (DamagedTreeTest, InnerNodeThatContainsItselfEndsTheLookup)
{
    // Overwrites the root's first child id with the root's own id.
    putInt64 (bytes, (size_t) root + 8 + 264 * (size_t) int32At (bytes, (size_t) root + 4),
              (juce::int64) root); // child 0
    writeBytes (container, bytes);
    open (true);
    EXPECT_EQ (fs->getINode (key (0)).get(), nullptr);
    // Lookups that go through other children still succeed.
    EXPECT_NE (fs->getINode (key (199)).get(), nullptr);
}
} // namespace
