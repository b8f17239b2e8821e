#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace varno::fs2
{
/** The buffered output of a writable container: a seekable stream over the container file whose
    flush() hands the buffered bytes to the file (so the container's readers see them) without
    forcing them to the disk, which only sync() does. Writing starts at the end of an existing file.

    Thread: one thread at a time. */
class ContainerOutputStream : public juce::OutputStream
{
public:
    ContainerOutputStream (const juce::File& file, size_t bufferSize);

    bool openedOk() const { return file.openedOk(); }

    /** True once a write to the file has failed (bytes handed to the stream were lost). */
    bool hasFailed() const { return failed; }

    void flush() override;

    /** Flushes and forces the file's content to the disk. */
    void sync();

    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return position; }
    bool write (const void* data, size_t numBytes) override;

private:
    bool flushBuffer();

    juce::FileOutputStream file; // unbuffered: this class does the buffering
    std::vector<char> buffer;
    size_t used = 0;
    juce::int64 position = 0;
    bool failed = false;
};

/** Copies exactly `length` bytes of `source` to `target`. False when the source ends or fails
    sooner, or a write fails (the bytes before it are written). */
bool copyExactly (juce::InputStream& source, juce::OutputStream& target, juce::int64 length);
} // namespace varno::fs2
