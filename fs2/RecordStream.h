#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace varno::fs2
{
/** The bytes of one record, read from the container in one go, parsed as a stream whose positions
    are container offsets (so a name field knows where it lies). Reading past the bytes that were
    there returns fewer bytes, as reading past the end of the file would. */
class RecordStream : public juce::InputStream
{
public:
    /** Reads up to `capacity` bytes at the current position of `source` (container offset
        `start`). */
    RecordStream (juce::InputStream& source, juce::int64 start, int capacity);

    juce::int64 getTotalLength() override { return start + (juce::int64) bytes.size(); }
    bool isExhausted() override { return offset >= bytes.size(); }
    juce::int64 getPosition() override { return start + (juce::int64) offset; }
    bool setPosition (juce::int64 newPosition) override;
    int read (void* destBuffer, int maxBytesToRead) override;

private:
    const juce::int64 start;
    std::vector<char> bytes;
    size_t offset = 0;
};
} // namespace varno::fs2
