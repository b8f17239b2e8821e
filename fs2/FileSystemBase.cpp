/*
 * Opens the container file for its FileSystem subclass and keeps its streams: one buffered writer
 * when the container is writable, and one input stream per reading thread, made on first use and
 * kept in a map under a lock. Each read first flushes the writer so that readers see what was
 * written. The constructor reports trouble through openProblem rather than failing, and
 * closeStreams drops the writer before the readers.
 */
#include "fs2/FileSystemBase.h"

#include "fs2/BodyDigest.h"
#include "fs2/NameField.h"

namespace varno::fs2
{
namespace
{
constexpr size_t outputBufferSize = 32768;
} // namespace

FileSystemBase::FileSystemBase (const juce::File& file, OpenMode openMode)
    : path (file), mode (openMode), readOnly (openMode == OpenMode::readOnly)
{
    // A missing parent folder is made first; an existing file is cut to zero length rather than
    // replaced.
    if (mode == OpenMode::create)
    {
        // Emptied through the path as it is (a link keeps pointing at the container).
        const bool folder = path.getParentDirectory().createDirectory().wasOk();
        juce::FileOutputStream emptied (path);

        if (! folder || ! emptied.openedOk() || ! emptied.setPosition (0) || ! emptied.truncate().wasOk())
            openProblem = path.getFullPathName() + ": cannot be created";
    }
    else if (! path.existsAsFile())
    {
        openProblem = path.getFullPathName() + ": no such file";
        return;
    }

    // A create that failed gets no writer, so the container cannot be written; openProblem already
    // says why.
    if (! readOnly && openProblem.isEmpty())
    {
        output = std::make_unique<ContainerOutputStream> (path, outputBufferSize);

        if (! output->openedOk())
        {
            output.reset();
            openProblem = path.getFullPathName() + ": cannot be opened for writing";
        }
    }

    (void) getInputStream();
}

FileSystemBase::~FileSystemBase()
{
    closeStreams();
}

void FileSystemBase::closeStreams()
{
    output.reset();
    const std::lock_guard<std::mutex> guard (lock);
    streams.clear();
}

juce::InputStream* FileSystemBase::getInputStream()
{
    if (output != nullptr)
        output->flush();

    const std::lock_guard<std::mutex> guard (lock);
    // The map's operator[] makes an empty slot for a new thread; a stream that fails to open is
    // reset, so the next call tries again.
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

    // An unreadable file gives length 0, which is not remembered, so a later call retries.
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

    // Growth never passes regionsEnd, and writing starts at the current end of the file.
    if (position > regionsEnd || ! output->setPosition (n))
        return false;

    juce::uint8 filler[256];

    while (n < position)
    {
        NameField::fillRandom (filler, sizeof (filler));

        // Each byte is taken modulo 255, so no filler byte is 255 (a drawn 255 becomes 0).
        for (auto& b : filler)
            b = (juce::uint8) (b % 255);

        // For 300 missing bytes this writes 256, then 44.
        const auto count = (size_t) std::min<juce::int64> (position - n, (juce::int64) sizeof (filler));

        if (! output->write (filler, count))
            return false;

        n += (juce::int64) count;
    }

    return true;
}

juce::MemoryBlock FileSystemBase::computeChecksum()
{
    auto* in = getInputStream();
    const auto digest = in != nullptr ? bodyDigest (*in) : std::nullopt;

    // An unreadable file or a failed digest yields an empty block.
    if (! digest.has_value())
        return {};

    return juce::MemoryBlock (digest->data(), digest->size());
}
} // namespace varno::fs2
