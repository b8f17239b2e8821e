#include "fs2/FileSystemBase.h"

#include "base/Md5.h"
#include "fs2/NameField.h"

#include <iostream>
#include <vector>

namespace varno::fs2
{
namespace
{
constexpr size_t outputBufferSize = 32768;
constexpr juce::int64 checksumStart = 24;
constexpr int checksumReadSize = 1 << 20;
} // namespace

FileSystemBase::FileSystemBase (const juce::File& file, bool readOnlyMode) : path (file), readOnly (readOnlyMode)
{
    if (! path.exists())
        (void) path.create();

    if (! readOnly)
    {
        output = std::make_unique<ContainerOutputStream> (path, outputBufferSize);

        if (! output->openedOk())
            output.reset();
    }

    (void) getInputStream();
}

FileSystemBase::~FileSystemBase()
{
    output.reset();
    streams.clear();
}

juce::InputStream* FileSystemBase::getInputStream()
{
    if (output != nullptr)
        output->flush();

    const std::lock_guard<std::mutex> guard (lock);
    auto& stream = streams[std::this_thread::get_id()];

    if (stream == nullptr)
    {
        stream = std::make_unique<juce::FileInputStream> (path.getLinkedTarget());

        if (! stream->openedOk())
        {
            stream.reset();
            return nullptr;
        }
    }

    return stream.get();
}

juce::int64 FileSystemBase::getFileLength()
{
    // A read-only container never changes under us, so its length is taken once.
    if (readOnly)
        if (const auto known = knownLength.load(); known >= 0)
            return known;

    auto* in = getInputStream();
    const auto length = in != nullptr ? in->getTotalLength() : 0;

    if (readOnly && in != nullptr)
        knownLength = length;

    return length;
}

bool FileSystemBase::extendTo (juce::int64 position)
{
    if (output == nullptr)
        return false;

    output->flush();
    auto n = getFileLength();

    if (n >= position)
        return true;

    if (position > regionsEnd || ! output->setPosition (n))
        return false;

    juce::uint8 filler[256];

    while (n < position)
    {
        NameField::fillRandom (filler, sizeof (filler));

        for (auto& b : filler)
            b = (juce::uint8) (b % 255);

        const auto count = (size_t) std::min<juce::int64> (position - n, (juce::int64) sizeof (filler));

        if (! output->write (filler, count))
            return false;

        n += (juce::int64) count;
    }

    return true;
}

juce::MemoryBlock FileSystemBase::computeChecksum()
{
    std::cout << "computing MD5 checksum" << std::endl;
    auto* in = getInputStream();

    if (in == nullptr || ! in->setPosition (checksumStart))
        return {};

    // Large reads go straight to the file; the digest is the system's.
    Md5 md5;
    std::vector<char> buffer ((size_t) checksumReadSize);

    for (int got; (got = in->read (buffer.data(), checksumReadSize)) > 0;)
        md5.update (buffer.data(), (size_t) got);

    const auto digest = md5.finish();

    if (! md5.ok())
        return {};

    juce::MemoryBlock block (digest.data(), digest.size());
    std::cout << "MD5: " << juce::String::toHexString (digest.data(), (int) digest.size(), 0) << std::endl;
    return block;
}
} // namespace varno::fs2
