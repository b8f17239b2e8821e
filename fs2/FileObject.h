#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace varno::fs2
{
class FileSystem;

/** Type tags that open every record of a container, as the int32 read little-endian.
    Containers of version 3 use the tags below; containers of version 2 or less use the header tag
    with its first byte increased by 1 (File) up to 5 (LeafNode). */
namespace TypeTag
{
constexpr juce::int32 header = 0x3242595A; // "ZYB2"
constexpr juce::int32 file = 0x675850E4;
constexpr juce::int32 directory = 0x2FBA3632;
constexpr juce::int32 bpTree = 0x1847B398;
constexpr juce::int32 innerNode = 0x4F9C82AB;
constexpr juce::int32 leafNode = 0x3CA86AAF;

/** The tag a container of version 2 or less stores for a class with the given current tag, or 0
    when the class has no such tag. */
juce::int32 legacyFor (juce::int32 currentTag);

/** The current tag of the class stored under `storedTag` in a container of `version`, or 0 when a
    container of that version cannot hold such a tag. The header tag is accepted by every version. */
juce::int32 currentFor (juce::int32 storedTag, int version);
} // namespace TypeTag

/** A record of a container: the header, a directory, a file entry, a B+-tree or a tree node.
    A record lives at a fixed offset of the container file, its id. Objects are loaded on demand by
    the FileSystem and shared by handles; in a writable container an object made anew, or changed
    since it was loaded, is written back to its record when its last handle lets it go.

    Thread: an object is used by one thread at a time unless the container is read-only, in which
    case readers only call const-like operations (lookups, reads). */
class FileObject
{
public:
    FileObject (FileSystem& owner, juce::int32 tag) : typeTag (tag), fileSystem (&owner) {}
    virtual ~FileObject() = default;

    FileObject (const FileObject&) = delete;
    FileObject& operator= (const FileObject&) = delete;

    /** Writes the record at the stream's position. The base writes the type tag (the tag of the
        container's own version). Derived classes call the base first. */
    virtual void write (juce::OutputStream& out);

    /** Reads the record's fields from the stream, positioned just after the tag. Returns false when
        the record is truncated or its fields are impossible (the object is then discarded). The base
        reads nothing. Derived classes call the base first. */
    virtual bool read (juce::InputStream& in);

    /** Called once when the object is removed from the container's object graph. */
    virtual void onRemove() {}

    /** Lets go of the objects this one holds loaded through its handles, keeping their ids. The
        file system calls it while closing, to free objects of a damaged container that refer to
        one another in a circle. */
    virtual void unloadHandles() {}

    /** The offset of this object's record (its id); set by the FileSystem when the object is loaded
        or created. */
    juce::uint64 getId() const noexcept { return id; }

    const juce::int32 typeTag;
    FileSystem* const fileSystem;
    bool removed = false;

private:
    friend class FileSystem;
    juce::uint64 id = ~(juce::uint64) 0;

    // In a writable container, the record image (see RecordImage) of the object as it was loaded:
    // an object whose image is still the same when it is let go is not written back. Empty for
    // objects made anew, which are always written.
    std::optional<std::string> loadedImage;
};

/** The fields of a record as FileObject::write gives them, but each name as its text alone, with
    neither filler nor cipher: two objects with equal images are written as equal records but for
    the random filler of their name fields.

    Thread: one per caller; nothing is shared. */
class RecordImage : public juce::MemoryOutputStream
{
public:
    /** The image of `object`'s record. */
    static std::string of (FileObject& object);

    /** Writes `name` (its UTF-8 bytes and a NUL) when `out` is a record image and returns true;
        returns false, writing nothing, for any other stream. Every writer of a name field asks
        this first. */
    static bool writeName (juce::OutputStream& out, const juce::String& name);
};
} // namespace varno::fs2
