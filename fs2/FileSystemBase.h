#pragma once

#include "fs2/ContainerOutputStream.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace varno::fs2
{
/** How a container file is opened. */
enum class OpenMode
{
    /** An existing container, only read; nothing is ever written or created. */
    readOnly,
    /** An existing container, read and changed. A missing file, or one without a valid header, is
        refused and left as it was. */
    readWrite,
    /** A new, empty container: the file is created (with its parent folders) or emptied first. */
    create
};

/** The container file itself: its path, the buffered output of a writable container and one input
    stream per reading thread.

    Thread: getInputStream may be called from any thread; each thread gets its own stream, so
    readers never share a file position. The output stream is not guarded: a writable container is
    written by one thread at a time. */
class FileSystemBase
{
public:
    /** Opens `path` in `mode`. A missing file is created (with its parent folders) only by
        OpenMode::create, which also empties an existing one. In the writable modes the output
        stream is opened with a 32768-byte buffer; when the file is missing or cannot be opened,
        getOutput() is null, nothing is ever written and getOpenProblem() says why. */
    FileSystemBase (const juce::File& path, OpenMode mode);
    virtual ~FileSystemBase();

    FileSystemBase (const FileSystemBase&) = delete;
    FileSystemBase& operator= (const FileSystemBase&) = delete;

    /** The calling thread's stream on the container file, owned by this object; null when the file
        cannot be opened. In writable mode the output is flushed first so readers see every write. */
    juce::InputStream* getInputStream();

    /** Current length of the container file in bytes (after flushing the output). */
    juce::int64 getFileLength();

    /** Pads the file with filler bytes up to `position` (nothing when it is that long already).
        Writable mode only. Refuses (false, nothing written) a position beyond the end of the
        container's regions (see setRegionsEnd): a damaged record must not grow the file without
        bound. False too when the padding cannot be written. */
    bool extendTo (juce::int64 position);

    /** The first byte after the last region of the container, as far as extendTo may pad the file.
        Until it is set nothing is padded. */
    void setRegionsEnd (juce::int64 end) noexcept { regionsEnd = end; }
    juce::int64 getRegionsEnd() const noexcept { return regionsEnd; }

    /** MD5 digest of the file from offset 24 to its end (16 bytes; empty when the file cannot be
        read). */
    juce::MemoryBlock computeChecksum();

    /** The output stream of a writable container, or null. */
    ContainerOutputStream* getOutput() noexcept { return output.get(); }

    const juce::File& getPath() const noexcept { return path; }
    bool isReadOnly() const noexcept { return readOnly; }
    OpenMode getOpenMode() const noexcept { return mode; }

    /** Why the container could not be opened as asked (a sentence naming the file), or empty. */
    const juce::String& getOpenProblem() const noexcept { return openProblem; }

protected:
    /** Lets go of the output and of every reading stream (the file is closed). */
    void closeStreams();

    const juce::File path;
    const OpenMode mode;
    const bool readOnly;
    std::unique_ptr<ContainerOutputStream> output;
    juce::String openProblem;

private:
    juce::int64 regionsEnd = 0;
    std::atomic<juce::int64> knownLength{ -1 };
    std::mutex lock;
    std::map<std::thread::id, std::unique_ptr<juce::FileInputStream>> streams;
};
} // namespace varno::fs2
