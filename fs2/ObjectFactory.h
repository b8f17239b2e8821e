#pragma once

#include "fs2/FileObject.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace varno::fs2
{
/** The process-wide registry that maps a current type tag to a function making an empty object of
    that class. Made on first use with the six record classes of a container registered.

    Thread: every member may be called from any thread. */
class ObjectFactory
{
public:
    using Creator = std::function<std::unique_ptr<FileObject> (FileSystem&)>;

    static ObjectFactory& instance();

    /** Registers a class under its current tag; a tag present already keeps its creator. */
    void registerClass (juce::int32 tag, Creator creator);

    /** Reads the int32 tag at the stream's position and makes the empty object it names in a
        container of `version`; null when the tag is unknown for that version or cannot be read. */
    std::unique_ptr<FileObject> create (juce::InputStream& in, int version, FileSystem& owner) const;

    /** The most bytes a record of the class with this current tag can span after its tag (the
        header asks for 305, so that a header with fewer bytes after its tag is recognised). */
    static int capacityAfterTag (juce::int32 tag);

private:
    ObjectFactory();

    mutable std::mutex lock;
    std::map<juce::int32, Creator> creators;
};
} // namespace varno::fs2
