#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace varno::transfer
{
/** A file input stream that reports its reading into a job: at every read it adds the bytes asked
    for to its count and writes progress ((count + 1) / (total + 1)) and speed (bytes per second
    since the stream was made). Once the stop flag is set every read answers 0, which ends whatever
    is consuming the stream. Used on one thread; the flag may be set from any thread. */
class MD5FileInputStream : public juce::FileInputStream
{
public:
    /** Opens `file`; check openedOk() as for any file input stream. `bytesRead` is where the count
        starts (the part of the file already accounted for), `total` the file's size and
        `startTimeMs` the time (milliseconds since the epoch) the speed is measured from. */
    MD5FileInputStream (const juce::File& file, std::atomic<bool>& stopRequested, std::atomic<double>& progress,
                        std::atomic<double>& speed, juce::int64 bytesRead, juce::int64 total, juce::int64 startTimeMs);

    int read (void* destination, int maxBytesToRead) override;

private:
    std::atomic<bool>* stopRequested;
    std::atomic<double>* progress;
    std::atomic<double>* speed;
    juce::int64 bytesRead;
    juce::int64 total;
    juce::int64 startTimeMs;
};
} // namespace varno::transfer
