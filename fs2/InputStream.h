#pragma once

#include <juce_core/juce_core.h>

namespace varno::fs2
{
class FileSystem;

/** Reads `length` plain bytes stored at container offset `start`.

    Each read positions the calling thread's own stream on the container, so streams of one
    container may be used on different threads at once; one stream object is used by one thread at
    a time. A read past the stored data of a truncated container returns fewer bytes. Must not
    outlive its FileSystem. */
class InputStream : public juce::InputStream
{
public:
    InputStream (FileSystem& owner, juce::int64 start, juce::int64 length);

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override { return position; }

    /** False (the position unchanged) when p is negative or past the end. */
    bool setPosition (juce::int64 p) override;

private:
    FileSystem& fileSystem;
    const juce::int64 start;
    const juce::int64 length;
    juce::int64 position = 0;
};
} // namespace varno::fs2
