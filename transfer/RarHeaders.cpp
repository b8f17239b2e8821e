/*
 * Reads the headers of one RAR volume directly, without the library, to learn for each file entry
 * whether it is an earlier version, whether it continues from a previous volume and, in the 1.5 to
 * 4.x layout, a link's target stored as its data. readRarEntryFacts finds the signature within the
 * first mebibyte and starts the reader for that layout just after it. Both readers walk header by
 * header, skipping each header's data, until an end header or a read that fails. A volume with
 * encrypted headers yields no entries; damage ends the walk with the entries read so far. Reader
 * keeps one failure flag, so a single check after several reads suffices.
 */
#include "transfer/RarHeaders.h"

#include <cstdint>
#include <cstring>

namespace varno::transfer
{
namespace
{
// A self-extracting archive puts a program before the signature.
constexpr int signatureSearchBytes = 1 << 20;
// Longer headers or link targets are damage: the library refuses them too.
constexpr std::uint64_t maxHeaderSize = 2 * 1024 * 1024;
constexpr std::uint64_t maxLinkTargetSize = 4095;

// Format 1.5 to 4.x.
constexpr int mainHeader15 = 0x73;
constexpr int fileHeader15 = 0x74;
constexpr int endHeader15 = 0x7b;
constexpr unsigned encryptedHeaders15 = 0x0080;
constexpr unsigned splitBefore15 = 0x0001;
constexpr unsigned splitAfter15 = 0x0002;
constexpr unsigned encryptedFile15 = 0x0004;
// With this flag, the high 32 bits of the packed size follow the fixed fields.
constexpr unsigned largeFile15 = 0x0100;
constexpr unsigned fileVersion15 = 0x0800;
// Blocks other than file headers with this flag carry a 4-byte data size after their header.
constexpr unsigned longBlock15 = 0x8000;
constexpr int hostUnix = 3;

// Format 5.
constexpr std::uint64_t fileHeader50 = 2;
constexpr std::uint64_t encryptionHeader50 = 4;
constexpr std::uint64_t endHeader50 = 5;
constexpr std::uint64_t headerHasExtra50 = 0x0001;
constexpr std::uint64_t headerHasData50 = 0x0002;
constexpr std::uint64_t splitBefore50 = 0x0008;
constexpr std::uint64_t fileHasTime50 = 0x0002;
constexpr std::uint64_t fileHasCrc50 = 0x0004;
constexpr std::uint64_t versionRecord50 = 0x04;

/** Little-endian numbers from a stream; `ok` turns false at the first short read. */
struct Reader
{
    juce::InputStream& in;
    bool ok = true;

    // Little-endian: bytes 0x34 then 0x12 give 0x1234. Once ok is false no further byte is read
    // and the missing bytes count as zero.
    std::uint64_t bytes (int count)
    {
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
        {
            unsigned char byte = 0;
            ok = ok && in.read (&byte, 1) == 1;
            value |= static_cast<std::uint64_t> (byte) << (8 * i);
        }
        return value;
    }

    // A variable-length number: seven bits a byte, the high bit set on every byte but the last.
    std::uint64_t vint()
    {
        std::uint64_t value = 0;
        // At most ten bytes are read; a number still going after that fails.
        for (int shift = 0; shift < 70 && ok; shift += 7)
        {
            const auto byte = bytes (1);
            value |= (byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
        ok = false;
        return 0;
    }

    // A negative position or a failed setPosition makes ok false, and it stays false.
    void seek (juce::int64 position) { ok = ok && position >= 0 && in.setPosition (position); }
};

// position is just past the 7-byte signature.
std::vector<RarEntryFacts> readFormat15 (juce::InputStream& in, juce::int64 position)
{
    std::vector<RarEntryFacts> entries;
    Reader reader{ in };
    for (;;)
    {
        reader.seek (position);
        reader.bytes (2); // the header's checksum; the library checks it
        const auto type = reader.bytes (1);
        const auto flags = static_cast<unsigned> (reader.bytes (2));
        const auto headerSize = reader.bytes (2);
        // A header is at least 7 bytes; a smaller size would also let the walk stand still.
        if (! reader.ok || headerSize < 7 || type == endHeader15)
            return entries;
        // Encrypted headers hide every name, so even entries already read are dropped.
        if (type == mainHeader15 && (flags & encryptedHeaders15) != 0)
            return {};

        std::uint64_t dataSize = 0;
        if (type == fileHeader15)
        {
            const auto packedLow = reader.bytes (4);
            reader.bytes (4); // unpacked size
            const auto host = reader.bytes (1);
            // Skips to the attributes; the name size is not needed.
            reader.bytes (4 + 4 + 1 + 1); // checksum, time, version, method
            reader.bytes (2);             // name size
            const auto attributes = reader.bytes (4);
            const auto packedHigh = (flags & largeFile15) != 0 ? reader.bytes (4) : 0;
            if (! reader.ok)
                return entries;
            // A high part of 1 with low 0 gives 4 GiB.
            dataSize = (packedHigh << 32) | packedLow;

            RarEntryFacts facts;
            facts.earlierVersion = (flags & fileVersion15) != 0;
            facts.continued = (flags & splitBefore15) != 0;
            // The Unix mode's file-type bits equal to 0xA000 mark a symbolic link.
            const bool isLink = host == hostUnix && (attributes & 0xF000) == 0xA000;
            // The target is read only when the whole entry is in this volume, unencrypted and
            // short.
            if (isLink && (flags & (encryptedFile15 | splitBefore15 | splitAfter15)) == 0
                && dataSize <= maxLinkTargetSize)
            {
                std::string target (static_cast<size_t> (dataSize), '\0');
                // The data starts right after the header.
                reader.seek (position + static_cast<juce::int64> (headerSize));
                if (! reader.ok
                    || in.read (target.data(), static_cast<int> (target.size())) != static_cast<int> (target.size()))
                    return entries;
                // The target ends at its first NUL byte.
                facts.oldStyleLinkTarget = target.substr (0, target.find ('\0'));
            }
            entries.push_back (std::move (facts));
        }
        else if ((flags & longBlock15) != 0)
        {
            dataSize = reader.bytes (4);
        }
        if (! reader.ok)
            return entries;
        // Header size 40 and data size 5 move the walk from 100 to 145.
        position += static_cast<juce::int64> (headerSize + dataSize);
    }
}

// position is just past the 8-byte signature.
std::vector<RarEntryFacts> readFormat50 (juce::InputStream& in, juce::int64 position)
{
    std::vector<RarEntryFacts> entries;
    Reader reader{ in };
    for (;;)
    {
        reader.seek (position);
        reader.bytes (4); // the header's checksum; the library checks it
        // The header size counts from after its own field, so the header starts where the stream
        // stands now.
        const auto headerSize = reader.vint();
        const auto headerStart = in.getPosition();
        const auto type = reader.vint();
        const auto flags = reader.vint();
        const auto extraSize = (flags & headerHasExtra50) != 0 ? reader.vint() : 0;
        const auto dataSize = (flags & headerHasData50) != 0 ? reader.vint() : 0;
        if (! reader.ok || headerSize > maxHeaderSize || extraSize > headerSize || type == endHeader50)
            return entries;
        // An encryption header means every later header is encrypted.
        if (type == encryptionHeader50)
            return {};

        if (type == fileHeader50)
        {
            const auto fileFlags = reader.vint();
            reader.vint(); // unpacked size
            reader.vint(); // attributes
            if ((fileFlags & fileHasTime50) != 0)
                reader.bytes (4);
            if ((fileFlags & fileHasCrc50) != 0)
                reader.bytes (4);

            RarEntryFacts facts;
            facts.continued = (flags & splitBefore50) != 0;
            // The extra area is the last extraSize bytes of the header, so it is found from the
            // end: start 20, size 50 and extra 12 give records from 58 to 70.
            const auto extraEnd = headerStart + static_cast<juce::int64> (headerSize);
            auto record = extraEnd - static_cast<juce::int64> (extraSize);
            while (reader.ok && record < extraEnd)
            {
                reader.seek (record);
                const auto recordSize = reader.vint();
                const auto recordStart = in.getPosition();
                const auto recordType = reader.vint();
                // A record size of zero would never advance.
                if (! reader.ok || recordSize == 0)
                    break;
                if (recordType == versionRecord50)
                {
                    reader.vint(); // flags
                    // The version record holds its flags and then a version number; any nonzero
                    // number marks an earlier version.
                    facts.earlierVersion = reader.vint() != 0;
                }
                // A record's size also counts from after its own size field.
                record = recordStart + static_cast<juce::int64> (recordSize);
            }
            if (! reader.ok)
                return entries;
            entries.push_back (facts);
        }
        position = headerStart + static_cast<juce::int64> (headerSize + dataSize);
    }
}
} // namespace

std::vector<RarEntryFacts> readRarEntryFacts (const juce::File& volume)
{
    juce::FileInputStream in (volume);
    if (! in.openedOk())
        return {};

    juce::MemoryBlock start;
    // Reads up to 1 MiB plus 8 bytes, so a signature starting within the first mebibyte still has
    // all 8 of its bytes.
    in.readIntoMemoryBlock (start, signatureSearchBytes + 8);
    const auto* bytes = static_cast<const char*> (start.getData());
    const auto size = static_cast<juce::int64> (start.getSize());
    for (juce::int64 i = 0; i + 8 <= size; ++i)
    {
        if (std::memcmp (bytes + i, "Rar!\x1a\x07", 6) != 0)
            continue;
        // A 0x00 after the first six bytes marks the 7-byte signature of formats 1.5 to 4.x; 0x01
        // 0x00 marks the 8-byte signature of format 5.
        if (bytes[i + 6] == 0x00)
            return readFormat15 (in, i + 7);
        if (bytes[i + 6] == 0x01 && bytes[i + 7] == 0x00)
            return readFormat50 (in, i + 8);
    }
    // No signature in range, or an unopenable file, gives no entries.
    return {};
}
} // namespace varno::transfer
