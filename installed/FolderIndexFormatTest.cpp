/*
 * Tests the binary folder index format from three sides. A sample index with a non-ASCII folder
 * path, every container format and a damaged container must read back unchanged. A set of single
 * edits must each make the bytes read as no index; where the header could hide an edit, it is
 * resealed first so that the body's own checks must catch it. Names that could lead out of the
 * folder must be dropped on reading while the rest of the index survives. The helpers read and
 * write the header's 64-bit little-endian fields in place.
 */
#include "installed/FolderIndexFormat.h"

#include <gtest/gtest.h>

#include <functional>

namespace varno::installed
{
namespace
{
FolderIndex sampleIndex()
{
    FolderIndex index;
    index.folder = juce::File ("/media/Banks Ünïcode/Varno");
    index.mountPoint = "/media/Banks Ünïcode";
    index.volume = "Banks";
    index.seen = juce::Time (1765700000123);
    using Format = IndexedContainer::Format;
    // The records cover each Format value, an empty version, a non-ASCII name with an upper-case
    // extension, a size of 1 << 30, a modified time of -1 and one damaged entry, so every field of
    // a container record is exercised.
    index.containers = {
        { "Strings.zyb", 1 << 30, 1765700000123456789, 42, Format::current, "1.2.0", false },
        { "Chœur.ZYB", 0, -1, 0, Format::unknown, "", false },
        { "Old.zyb", 12, 3, 4, Format::older, "", false },
        { "Fake.zyb", 5, 6, 7, Format::foreign, "", false },
        { "Broken.zyb", 8, 9, 10, Format::current, "2.0.0", true },
    };
    return index;
}

// Assembles eight bytes least significant first; the cast through unsigned char keeps a byte of
// 0x80 or more from being sign-extended into the higher bits.
juce::uint64 readInteger (const std::string& bytes, size_t offset)
{
    juce::uint64 value = 0;
    for (size_t i = 0; i < 8; ++i)
        value |= (juce::uint64) (unsigned char) bytes[offset + i] << (8 * i);
    return value;
}

// Stores the low byte, then shifts the value right by 8 for the next one, giving little-endian
// order to match the header.
void writeInteger (std::string& bytes, size_t offset, juce::uint64 value)
{
    for (size_t i = 0; i < 8; ++i, value >>= 8)
        bytes[offset + i] = (char) (value & 0xff);
}

/** Makes the header's length and hash match the body again, so that a change to the body is
    judged by the body's own checks. */
void fixHeader (std::string& bytes)
{
    // Everything after the 24-byte header counts as body, including any bytes a damage case
    // appended.
    const auto bodySize = bytes.size() - FolderIndexFormat::headerSize;
    writeInteger (bytes, FolderIndexFormat::lengthOffset, bodySize);
    writeInteger (bytes, FolderIndexFormat::hashOffset,
                  FolderIndexFormat::hash (bytes.data() + FolderIndexFormat::headerSize, bodySize));
}

/** Where the first container's record starts in `sampleIndex`'s bytes. */
size_t firstContainerOffset (const FolderIndex& index)
{
    // Header, three uint32 text lengths, the three texts' UTF-8 bytes, the int64 seen and the
    // uint32 count; with all three texts empty this would be 24 + 12 + 0 + 8 + 4 = 48.
    return FolderIndexFormat::headerSize + 3 * 4 + (size_t) index.folder.getFullPathName().getNumBytesAsUTF8()
           + (size_t) index.mountPoint.getNumBytesAsUTF8() + (size_t) index.volume.getNumBytesAsUTF8() + 8 + 4;
}

std::optional<FolderIndex> decode (const std::string& bytes)
{
    return decodeFolderIndex (bytes.data(), bytes.size());
}
} // namespace

TEST (FolderIndexFormat, AnIndexReadsBackAsItWasWritten)
{
    const auto index = sampleIndex();
    const auto bytes = encodeFolderIndex (index);
    const auto read = decode (bytes);
    ASSERT_TRUE (read.has_value());
    EXPECT_TRUE (read->sameContent (index));
    EXPECT_EQ (read->seen, index.seen);
    // The stored body length must equal exactly the bytes that follow the header.
    EXPECT_EQ (readInteger (bytes, FolderIndexFormat::lengthOffset), bytes.size() - FolderIndexFormat::headerSize);

    // An index with no containers and empty mount point and volume must still read back as the
    // same content.
    FolderIndex empty;
    empty.folder = juce::File ("/banks");
    const auto emptyRead = decode (encodeFolderIndex (empty));
    ASSERT_TRUE (emptyRead.has_value());
    EXPECT_TRUE (emptyRead->sameContent (empty));
}

TEST (FolderIndexFormat, DamagedBytesReadAsNoIndex)
{
    const auto index = sampleIndex();
    const auto good = encodeFolderIndex (index);
    // The count is the four bytes just before this offset, and each record's fields are found
    // relative to it, so the cases below can aim at single bytes.
    const auto first = firstContainerOffset (index);
    const struct
    {
        const char* what;
        std::function<void (std::string&)> damage;
    } cases[] = {
        { "empty", [] (std::string& b) { b.clear(); } },
        { "cut inside the header", [] (std::string& b) { b.resize (FolderIndexFormat::headerSize - 1); } },
        { "cut inside the body", [] (std::string& b) { b.pop_back(); } },
        { "another tag", [] (std::string& b) { b[0] = 'X'; } },
        { "a later version", [] (std::string& b) { b[4] = 2; } },
        { "a byte of the body flipped", [] (std::string& b) { b[b.size() / 2] ^= 0x20; } },
        { "bytes after the last container",
          [] (std::string& b)
          {
              // The header is resealed, so only the rule that nothing may follow the last
              // container can reject these bytes.
              b += "xx";
              fixHeader (b);
          } },
        { "a count beyond the records",
          [first] (std::string& b)
          {
              // This is the count's low byte; 6 claims one record more than the five written, so
              // reading runs out of bytes.
              b[first - 4] = 6;
              fixHeader (b);
          } },
        { "a count beyond any file",
          [first] (std::string& b)
          {
              // This is the count's high byte, so the count becomes at least 0x7f000000, far more
              // 30-byte records than the bytes could hold.
              b[first - 1] = (char) 0x7f;
              fixHeader (b);
          } },
        { "a name running past the end",
          [first] (std::string& b)
          {
              // Offsets 26 and 27 hold the name length, and this is its high byte, so the name
              // claims at least 0x7f00 bytes and runs past the end.
              b[first + 27] = (char) 0x7f;
              fixHeader (b);
          } },
        { "a text length beyond the file",
          [] (std::string& b)
          {
              // The high byte of the path's uint32 length, making the first text claim at least
              // 0x7f000000 bytes.
              b[FolderIndexFormat::headerSize + 3] = (char) 0x7f;
              fixHeader (b);
          } },
        { "a name that is not UTF-8",
          [first] (std::string& b)
          {
              // The first byte of the first container's name; 0xff never occurs in valid UTF-8.
              b[first + FolderIndexFormat::containerSize] = (char) 0xff;
              fixHeader (b);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case damages a fresh copy of the good bytes, so no case sees another's edit.
        auto bytes = good;
        c.damage (bytes);
        EXPECT_FALSE (decode (bytes).has_value());
    }
}

TEST (FolderIndexFormat, NamesThatLeaveTheFolderAreDropped)
{
    // A parent escape, a subfolder, ".", ".." and an empty name: none of them is a plain file
    // name.
    for (const auto* name : { "../Strings.zyb", "sub/Strings.zyb", ".", "..", "" })
    {
        SCOPED_TRACE (name);
        auto index = sampleIndex();
        // The encoder stores the name as given; only the reader drops it.
        index.containers[0].name = name;
        const auto read = decode (encodeFolderIndex (index));
        ASSERT_TRUE (read.has_value());
        // Exactly one record is lost and the order of the rest is kept, so the second sample
        // container now comes first.
        ASSERT_EQ (read->containers.size(), index.containers.size() - 1);
        EXPECT_EQ (read->containers.front().name, index.containers[1].name);
    }
}
} // namespace varno::installed
