/*
 * Writes and reads a file entry's fields after the INode fields, frees its data region on removal,
 * and opens its data as a stream. Mode 0 gets a plain stream bounded by size. Any other mode gets
 * a CryptedInputStream over whole frames, using the container's cipher for mode 1 and the data
 * cipher otherwise. extractTo drains that stream into a disk file in 1024-byte reads.
 */
#include "fs2/File.h"

#include "fs2/CryptedInputStream.h"
#include "fs2/FileSystem.h"
#include "fs2/InputStream.h"

namespace varno::fs2
{
File::File (FileSystem& owner) : INode (owner, TypeTag::file, fileKind) {}

void File::write (juce::OutputStream& out)
{
    INode::write (out);
    out.writeInt64 (size);
    out.writeInt64 (dataOffset);
    out.writeByte ((char) cipherMode);
}

bool File::read (juce::InputStream& in)
{
    // Size, data offset and cipher mode take 8 + 8 + 1 bytes, so a record cut short inside them is
    // rejected before any field is read.
    if (! INode::read (in) || in.getNumBytesRemaining() < 8 + 8 + 1)
        return false;

    size = in.readInt64();
    dataOffset = in.readInt64();
    cipherMode = (juce::uint8) in.readByte();
    return true;
}

void File::onRemove()
{
    fileSystem->freeSpace ((juce::uint64) dataOffset);
}

std::unique_ptr<juce::InputStream> File::createInputStream()
{
    if (cipherMode == 0)
        return std::make_unique<InputStream> (*fileSystem, dataOffset, size);

    // Enciphered data fills whole 512-byte frames: mode 1 with the container's own cipher, any
    // other mode with the data cipher when one is chosen.
    auto cipher = cipherMode == 1 ? fileSystem->getNameCrypter() : fileSystem->getDataCrypter();

    // A mode-2 file opened without a data cipher gives no stream, so extractTo fails for it.
    if (cipher == nullptr)
        return {};

    const auto frame = (juce::int64) CryptedInputStream::frameSize;
    // A file of 777 bytes reads 1024 stored bytes and the cipher stream stops at 777. An empty
    // file reads no frames at all.
    const auto stored = size > 0 ? (size + frame - 1) / frame * frame : 0;
    auto frames = std::make_unique<InputStream> (*fileSystem, dataOffset, stored);
    return std::make_unique<CryptedInputStream> (std::move (frames), std::move (cipher), size, dataOffset,
                                                 fileSystem->getVersion());
}

bool File::extractTo (const juce::File& destination)
{
    if (! destination.existsAsFile() && ! destination.create().wasOk())
        return false;

    auto in = createInputStream();

    if (in == nullptr)
        return false;

    juce::FileOutputStream out (destination, 32768);

    if (! out.openedOk())
        return false;

    char buffer[1024];
    bool ok = true;

    while (! in->isExhausted())
    {
        const auto n = in->read (buffer, (int) sizeof (buffer));

        if (n <= 0)
            break;

        if (! out.write (buffer, (size_t) n))
        {
            ok = false;
            break;
        }
    }

    out.flush();
    // The result is false if any write failed or the output stream reports an error after the
    // final flush.
    return ok && out.getStatus().wasOk();
}
} // namespace varno::fs2
