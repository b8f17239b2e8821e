/*
 * Maps type tags read from a container to freshly made record objects, translating the numbering
 * used by containers of version 2 or below into the current tags before looking up the registered
 * creator. The registry is one process-wide map filled in the constructor and guarded by a mutex.
 * capacityAfterTag gives how many bytes a record of each tag may span after the tag.
 */
#include "fs2/ObjectFactory.h"

#include "fs2/BPTreeNode.h"
#include "fs2/Directory.h"
#include "fs2/File.h"
#include "fs2/Header.h"

namespace varno::fs2
{
namespace TypeTag
{
// The numbering of containers of version 2 or below: the five record tags follow the header tag in
// this order, and any other tag gives 0.
juce::int32 legacyFor (juce::int32 currentTag)
{
    switch (currentTag)
    {
        case header: return header;
        case file: return header + 1;
        case directory: return header + 2;
        case bpTree: return header + 3;
        case innerNode: return header + 4;
        case leafNode: return header + 5;
        default: return 0;
    }
}

juce::int32 currentFor (juce::int32 storedTag, int version)
{
    // The header tag reads the same in both numberings, since legacyFor maps it to itself.
    if (storedTag == header)
        return header;

    if (version > 2)
    {
        switch (storedTag)
        {
            case file:
            case directory:
            case bpTree:
            case innerNode:
            case leafNode: return storedTag;
            default: return 0;
        }
    }

    // This is a reverse lookup through legacyFor: with version 2, a stored header + 3 gives
    // bpTree.
    for (auto tag : { file, directory, bpTree, innerNode, leafNode })
        if (legacyFor (tag) == storedTag)
            return tag;

    return 0;
}
} // namespace TypeTag

ObjectFactory::ObjectFactory()
{
    registerClass (TypeTag::header, [] (FileSystem& fs) { return std::make_unique<Header> (fs); });
    registerClass (TypeTag::file, [] (FileSystem& fs) { return std::make_unique<File> (fs); });
    registerClass (TypeTag::directory, [] (FileSystem& fs) { return std::make_unique<Directory> (fs); });
    registerClass (TypeTag::bpTree, [] (FileSystem& fs) { return std::make_unique<BPTree> (fs); });
    registerClass (TypeTag::innerNode, [] (FileSystem& fs) { return std::make_unique<BPTree::InnerNode> (fs); });
    registerClass (TypeTag::leafNode, [] (FileSystem& fs) { return std::make_unique<BPTree::LeafNode> (fs); });
}

int ObjectFactory::capacityAfterTag (juce::int32 tag)
{
    switch (tag)
    {
        case TypeTag::header: return Header::recordSize;
        // The other classes subtract the four bytes of their int32 tag from the record size.
        case TypeTag::file: return File::recordSize - 4;
        case TypeTag::directory: return Directory::recordSize - 4;
        case TypeTag::bpTree: return BPTree::recordSize - 4;
        case TypeTag::innerNode: return BPTree::Node::innerAllocation - 4;
        case TypeTag::leafNode: return BPTree::Node::leafAllocation - 4;
        default: return 1 << 16;
    }
}

ObjectFactory& ObjectFactory::instance()
{
    // A function-local static is built once, even when several threads call it first at the same
    // moment.
    static ObjectFactory factory;
    return factory;
}

void ObjectFactory::registerClass (juce::int32 tag, Creator creator)
{
    const std::lock_guard<std::mutex> guard (lock);
    creators.emplace (tag, std::move (creator));
}

std::unique_ptr<FileObject> ObjectFactory::create (juce::InputStream& in, int version, FileSystem& owner) const
{
    juce::int32 stored = 0;

    if (in.read (&stored, sizeof (stored)) != (int) sizeof (stored))
        return {};

    // The tag is stored little-endian; swapIfBigEndian turns it into host order.
    const auto tag =
        TypeTag::currentFor ((juce::int32) juce::ByteOrder::swapIfBigEndian ((juce::uint32) stored), version);
    Creator creator;

    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = creators.find (tag);

        if (found == creators.end())
            return {};

        // The creator is copied so it runs after the lock is released.
        creator = found->second;
    }

    return creator (owner);
}
} // namespace varno::fs2
