#pragma once

// Writes containers of format version 2 by hand, for tests and benchmarks of reading them (the
// library itself only creates version-3 containers). The container holds files in its root
// directory, whose entries fit one B+-tree leaf (at most 64).

#include "fs2/Crypter.h"

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace varno::fs2::testing
{
class LegacyContainerWriter
{
public:
    static constexpr juce::int64 granule = 16;
    static constexpr int version = 2;

    /** Starts the container at `path` (replacing any file there). With `namesEncrypted`, name
        fields (and files of cipher mode 1) are enciphered by the version-2 name cipher. */
    LegacyContainerWriter (const juce::File& path, const juce::String& containerName, bool namesEncrypted,
                           const NameCipherOptions& options = {})
        : file (path),
          name (containerName),
          encryptNames (namesEncrypted),
          cipher (makeNameCrypter (containerName, version, options))
    {
        file.deleteFile();
        out = std::make_unique<juce::FileOutputStream> (file, 1 << 20);
        out->writeRepeatedByte (0, 320);
        end = 320;
    }

    /** Adds a file of `length` bytes from `data` to the root, plain (mode 0) or enciphered with the
        name cipher in 512-byte frames under tweak 0 (mode 1). */
    void addFile (const juce::String& fileName, juce::InputStream& data, juce::int64 length, int cipherMode)
    {
        const juce::int64 stored = cipherMode == 0 ? length : (length + 511) / 512 * 512;
        const auto dataOffset = allocate (stored);
        if (cipherMode == 0)
        {
            out->writeFromInputStream (data, length);
        }
        else
        {
            std::vector<char> plain (1 << 20), frames (1 << 20);
            for (juce::int64 done = 0; done < length;)
            {
                const int chunk = (int) std::min<juce::int64> ((juce::int64) plain.size(), length - done);
                const int got = data.read (plain.data(), chunk);
                if (got <= 0)
                    break;
                const int rounded = (got + 511) / 512 * 512;
                std::fill (plain.begin() + got, plain.begin() + rounded, 0);
                cipher->encrypt (frames.data(), plain.data(), (unsigned) rounded / 8, 0);
                out->write (frames.data(), (size_t) rounded);
                done += got;
            }
        }
        pad();

        const auto recordId = allocate (277);
        writeTag (1);
        writeName (fileName);
        out->writeInt64 (length);
        out->writeInt64 (dataOffset);
        out->writeByte ((char) cipherMode);
        pad();
        entries.push_back ({ fileName, recordId });
    }

    /** Writes the root directory, its tree and the header with its checksum; false on a write error. */
    bool finish()
    {
        std::sort (entries.begin(), entries.end(), [] (const Entry& a, const Entry& b) { return a.name < b.name; });
        jassert (entries.size() <= 64);

        const auto rootId = allocate (268);
        const auto treeId = rootId + 272 + 8;
        const auto leafId = treeId + 32 + 8;

        writeTag (2);
        writeName ("Root");
        out->writeInt64 (treeId);
        pad();

        allocate (28);
        writeTag (3);
        out->writeInt64 (entries.empty() ? -1 : leafId);
        out->writeInt64 (entries.empty() ? -1 : leafId);
        out->writeInt64 (entries.empty() ? -1 : leafId);
        pad();

        allocate (16920);
        writeTag (5);
        out->writeInt ((int) entries.size());
        for (const auto& e : entries)
        {
            writeName (e.name);
            out->writeInt64 (e.id);
        }
        out->writeInt64 (-1);
        out->writeInt64 (-1);
        pad();

        out->setPosition (0);
        out->write ("ZYB2", 4);
        out->writeInt (version);
        out->writeRepeatedByte (0, 16);
        out->writeInt64 (0);
        out->writeInt64 (end);
        out->writeInt64 (rootId);
        char field[256] = {};
        std::memcpy (field, name.toRawUTF8(), std::min<size_t> (255, name.getNumBytesAsUTF8()));
        out->write (field, 256);
        out->writeByte (encryptNames ? 1 : 0);
        out->flush();
        const bool ok = out->getStatus().wasOk();
        out.reset();

        juce::MemoryBlock digest;
        {
            juce::FileInputStream in (file);
            in.setPosition (24);
            digest = juce::MD5 (in).getRawChecksumData();
        }
        juce::FileOutputStream patch (file);
        patch.setPosition (8);
        patch.write (digest.getData(), digest.getSize());
        return ok && patch.getStatus().wasOk();
    }

private:
    struct Entry
    {
        juce::String name;
        juce::int64 id;
    };

    juce::int64 allocate (juce::int64 length)
    {
        const juce::int64 rounded = (length + granule - 1) / granule * granule;
        out->setPosition (end);
        out->writeInt64 (rounded);
        regionEnd = end + 8 + rounded;
        end = regionEnd;
        return regionEnd - rounded;
    }

    void pad()
    {
        const auto at = out->getPosition();
        if (at < regionEnd)
            out->writeRepeatedByte (0, (size_t) (regionEnd - at));
    }

    // Classes by their place in the tag table: 1 File, 2 Directory, 3 BPTree, 5 LeafNode.
    void writeTag (int step)
    {
        const char tag[4] = { (char) ('Z' + step), 'Y', 'B', '2' };
        out->write (tag, 4);
    }

    void writeName (const juce::String& text)
    {
        char field[256] = {};
        const size_t limit = encryptNames ? 255 : 256;
        std::memcpy (field, text.toRawUTF8(), std::min<size_t> (limit, text.getNumBytesAsUTF8()));
        if (encryptNames)
            cipher->encrypt (field, field, 32, 0);
        out->write (field, 256);
    }

    juce::File file;
    juce::String name;
    bool encryptNames;
    std::unique_ptr<Crypter> cipher;
    std::unique_ptr<juce::FileOutputStream> out;
    juce::int64 end = 0;
    juce::int64 regionEnd = 0;
    std::vector<Entry> entries;
};
} // namespace varno::fs2::testing
