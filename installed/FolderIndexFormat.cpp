/*
 * Encodes a folder's index as bytes and decodes it back. The header holds a tag, a version, the
 * body's length and an FNV-1a hash of the body. The body holds the folder's path, mount point,
 * volume and the time it was seen, then one record per container: its fixed fields, then its name
 * and version. Every integer is little-endian. Decoding checks the header and hash first, reads
 * each field through Reader's bounds checks, and refuses the whole index on any mismatch.
 */
#include "installed/FolderIndexFormat.h"

#include <cstring>

namespace varno::installed
{
namespace
{
// Writes the low sizeof(Integer) bytes of value, lowest first: a uint16 of 0x1234 gives bytes 34
// 12, and a signed value comes out as its two's-complement bytes.
template <typename Integer>
void put (std::string& out, Integer value)
{
    auto bits = (juce::uint64) value;
    for (size_t i = 0; i < sizeof (Integer); ++i, bits >>= 8)
        out.push_back ((char) (bits & 0xff));
}

// A uint32 byte count, then the UTF-8 bytes with no terminating NUL.
void putText (std::string& out, const juce::String& text)
{
    const auto bytes = (juce::uint32) text.getNumBytesAsUTF8();
    put (out, bytes);
    out.append (text.toRawUTF8(), bytes);
}

/** Reads the body, each step checking its bytes against the end first. */
class Reader
{
public:
    Reader (const char* data, size_t size) : at (data), end (data + size) {}

    template <typename Integer>
    bool get (Integer& value)
    {
        // Returns before copying, so a failed read leaves both value and the position unchanged.
        if ((size_t) (end - at) < sizeof (Integer))
            return false;
        std::memcpy (&value, at, sizeof (Integer));
        if constexpr (sizeof (Integer) > 1)
            value = juce::ByteOrder::swapIfBigEndian (value);
        at += sizeof (Integer);
        return true;
    }

    bool getText (juce::String& text, size_t bytes)
    {
        // Bytes that are not valid UTF-8 fail the read instead of becoming text.
        if ((size_t) (end - at) < bytes || ! juce::CharPointer_UTF8::isValidString (at, (int) bytes))
            return false;
        text = juce::String::fromUTF8 (at, (int) bytes);
        at += bytes;
        return true;
    }

    /** `getText`, taking `previous` again when the bytes are the same (most containers of a
        folder name one version): its text is shared, not made again. */
    bool getText (juce::String& text, size_t bytes, const juce::String& previous)
    {
        // The previous String is reused only on an exact byte match; anything else falls back to
        // the ordinary checked read.
        if ((size_t) (end - at) >= bytes && previous.getNumBytesAsUTF8() == bytes
            && std::memcmp (previous.toRawUTF8(), at, bytes) == 0)
        {
            text = previous;
            at += bytes;
            return true;
        }
        return getText (text, bytes);
    }

    bool getText (juce::String& text)
    {
        juce::uint32 bytes = 0;
        return get (bytes) && getText (text, bytes);
    }

    size_t left() const { return (size_t) (end - at); }

private:
    const char* at;
    const char* end;
};

IndexedContainer::Format formatFromByte (juce::uint8 byte)
{
    switch (byte)
    {
        case 1: return IndexedContainer::Format::foreign;
        case 2: return IndexedContainer::Format::older;
        case 3: return IndexedContainer::Format::current;
        default: return IndexedContainer::Format::unknown;
    }
}

juce::uint8 byteOfFormat (IndexedContainer::Format format)
{
    switch (format)
    {
        case IndexedContainer::Format::foreign: return 1;
        case IndexedContainer::Format::older: return 2;
        case IndexedContainer::Format::current: return 3;
        case IndexedContainer::Format::unknown: break;
    }
    return 0;
}

/** The UTF-8 bytes of `text`, at most 65,535 of them, cut at a character's start. */
size_t shortLength (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    auto length = std::strlen (bytes);
    if (length <= 0xffff)
        return length;
    length = 0xffff;
    // Steps back over continuation bytes (10xxxxxx) so the cut lands on a character's start. If
    // bytes 65533 to 65535 form one three-byte character, length drops from 65535 to 65533 and
    // that character is left out whole.
    while (length > 0 && ((unsigned char) bytes[length] & 0xc0) == 0x80)
        --length;
    return length;
}
} // namespace

juce::uint64 FolderIndexFormat::hash (const char* body, size_t size)
{
    // FNV-1a, 64 bits
    juce::uint64 hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i)
    {
        hash ^= (unsigned char) body[i];
        hash *= 0x100000001b3ull;
    }
    return hash;
}

bool isIndexedName (const juce::String& name)
{
    // Such names are not one entry of the folder, and decodeFolderIndex drops any record that
    // carries one.
    return name.isNotEmpty() && ! name.containsChar ('/') && name != "." && name != "..";
}

std::string encodeFolderIndex (const FolderIndex& index)
{
    std::string body;
    body.reserve (256 + index.containers.size() * (FolderIndexFormat::containerSize + 32));
    putText (body, index.folder.getFullPathName());
    putText (body, index.mountPoint);
    putText (body, index.volume);
    put (body, (juce::int64) index.seen.toMilliseconds());
    put (body, (juce::uint32) index.containers.size());
    for (const auto& container : index.containers)
    {
        // Name and version are cut to fit their 16-bit length fields, and the same cut lengths are
        // both written and appended, so each record's sizes match its bytes.
        const auto nameLength = shortLength (container.name), versionLength = shortLength (container.version);
        put (body, container.size);
        put (body, container.modified);
        put (body, container.inode);
        put (body, byteOfFormat (container.format));
        put (body, (juce::uint8) (container.damaged ? 1 : 0));
        put (body, (juce::uint16) nameLength);
        put (body, (juce::uint16) versionLength);
        body.append (container.name.toRawUTF8(), nameLength);
        body.append (container.version.toRawUTF8(), versionLength);
    }

    // The header goes first but is built last, because it needs the body's length and hash.
    std::string out (FolderIndexFormat::tag, sizeof (FolderIndexFormat::tag));
    put (out, FolderIndexFormat::version);
    put (out, (juce::uint64) body.size());
    put (out, FolderIndexFormat::hash (body.data(), body.size()));
    return out + body;
}

std::optional<FolderIndex> decodeFolderIndex (const char* data, size_t size)
{
    Reader header (data, size);
    juce::uint32 version = 0;
    juce::uint64 length = 0, hash = 0;
    if (size < FolderIndexFormat::headerSize
        || std::memcmp (data, FolderIndexFormat::tag, sizeof (FolderIndexFormat::tag)) != 0)
        return std::nullopt;
    // Read only to step past the tag already compared above.
    juce::uint32 tag = 0;
    header.get (tag);
    header.get (version);
    header.get (length);
    header.get (hash);
    const auto* body = data + FolderIndexFormat::headerSize;
    // The body length must equal the bytes after the header exactly, so a truncated or extended
    // buffer fails; the hash covers just those bytes.
    if (version != FolderIndexFormat::version || length != header.left()
        || FolderIndexFormat::hash (body, length) != hash)
        return std::nullopt;

    Reader in (body, length);
    FolderIndex index;
    juce::String path;
    juce::int64 seen = 0;
    juce::uint32 count = 0;
    // A count larger than the remaining bytes could hold as containerSize-byte records is refused
    // before reserve, so a corrupt count cannot ask for a huge allocation.
    if (! in.getText (path) || ! in.getText (index.mountPoint) || ! in.getText (index.volume) || ! in.get (seen)
        || ! in.get (count) || count > in.left() / FolderIndexFormat::containerSize)
        return std::nullopt;
    // A relative or empty path decodes to a default File.
    index.folder = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    index.seen = juce::Time (seen);
    index.containers.reserve (count);
    for (juce::uint32 i = 0; i < count; ++i)
    {
        IndexedContainer container;
        juce::uint8 format = 0, damaged = 0;
        juce::uint16 nameLength = 0, versionLength = 0;
        // Each version is compared with the previous record's, so a run of equal versions shares
        // one String.
        if (! in.get (container.size) || ! in.get (container.modified) || ! in.get (container.inode)
            || ! in.get (format) || ! in.get (damaged) || ! in.get (nameLength) || ! in.get (versionLength)
            || ! in.getText (container.name, nameLength)
            || ! in.getText (container.version, versionLength,
                             index.containers.empty() ? juce::String() : index.containers.back().version))
            return std::nullopt;
        container.format = formatFromByte (format);
        container.damaged = damaged != 0;
        // A record with an unusable name is skipped only after it has been read in full, so the
        // next record still starts at the right byte.
        if (isIndexedName (container.name))
            index.containers.push_back (std::move (container));
    }
    // Bytes left after the last record mean the count and body disagree, so the index is refused.
    if (in.left() != 0)
        return std::nullopt;
    return index;
}
} // namespace varno::installed
