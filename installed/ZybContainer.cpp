/*
 * Tells the two container formats apart by their first bytes, and reads a container's content
 * version from the chunked manifest file at its root.
 */
#include "installed/ZybContainer.h"

#include "base/XmlReader.h"
#include "fs2/File.h"
#include "fs2/FileSystem.h"
#include "fs2/INode.h"

namespace varno::installed
{
namespace
{
bool beginsWith (const juce::File& file, const char* magic, size_t length)
{
    if (! file.existsAsFile())
        return false;
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;
    // Eight bytes hold the longer of the two magics, so length must not exceed eight.
    char head[8] = {};
    // A file shorter than the magic reads too few bytes and fails; "VrnF" fails against the 5-byte
    // magic.
    return in.read (head, (int) length) == (int) length && std::memcmp (head, magic, length) == 0;
}
} // namespace

bool isZybVersion2 (const juce::File& file)
{
    return beginsWith (file, "ZYB2", 4);
}

bool isZybVersion1 (const juce::File& file)
{
    return beginsWith (file, "VrnFS", 5);
}

bool readManifestChunks (juce::InputStream& manifest, juce::String& version)
{
    juce::MemoryBlock first;
    bool haveChunk = false;
    for (;;)
    {
        uint8_t lengthBytes[4];
        const auto got = manifest.read (lengthBytes, 4);
        // Nothing left where a length would start is the normal end of the chunks.
        if (got <= 0)
            break;
        if (got < 4)
            return false;
        // Little-endian, so the bytes 05 00 00 00 give a length of 5.
        const auto length = (juce::uint32) lengthBytes[0] | ((juce::uint32) lengthBytes[1] << 8)
                            | ((juce::uint32) lengthBytes[2] << 16) | ((juce::uint32) lengthBytes[3] << 24);

        // Read in pieces, so that a damaged length never makes a large allocation up front.
        juce::MemoryBlock chunk;
        char buffer[65536];
        for (auto remaining = length; remaining > 0;)
        {
            const auto wanted = (int) std::min<juce::uint32> (remaining, sizeof (buffer));
            // A length beyond the data fails on the first short read; ff ff ff ff followed by 3
            // bytes asks for 65536 and gets 3.
            if (manifest.read (buffer, wanted) != wanted)
                return false;
            // Later chunks are still read through, so a cut-short chunk anywhere fails the call,
            // but only the first chunk is kept.
            if (! haveChunk)
                chunk.append (buffer, (size_t) wanted);
            remaining -= (juce::uint32) wanted;
        }
        if (! haveChunk)
            first = std::move (chunk);
        haveChunk = true;
    }
    if (! haveChunk)
        return false;

    // XML that does not parse leaves version unchanged, while the call still returns true.
    const auto document =
        readXml (juce::String::fromUTF8 (static_cast<const char*> (first.getData()), (int) first.getSize()));
    if (document != nullptr)
        if (auto* main = document->getChildByName ("Main"))
            if (auto* contentVersion = main->getChildByName ("ContentVersion"))
                version = contentVersion->getAllSubText();
    return true;
}

bool readManifestVersion (const juce::File& container, juce::String& version)
{
    // The handles and the stream are released before the file system (declared first) goes.
    fs2::FileSystem fileSystem (container, fs2::OpenMode::readOnly);
    if (! fileSystem.isValid())
        return false;

    const auto node = fileSystem.getINode (".__manifest__.");
    if (node.get() == nullptr || node->kind != 0)
        return false;

    const fs2::Handle<fs2::File> file (node);
    if (file.get() == nullptr)
        return false;

    const auto stream = file->createInputStream();
    if (stream == nullptr)
        return false;

    return readManifestChunks (*stream, version);
}
} // namespace varno::installed
