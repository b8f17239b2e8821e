/*
 * Wraps a file input stream so that whatever reads through it updates a job's shared progress and
 * speed and stops once the job's stop flag is set.
 */
#include "transfer/MD5FileInputStream.h"

namespace varno::transfer
{
MD5FileInputStream::MD5FileInputStream (const juce::File& file, std::atomic<bool>& stopRequested_,
                                        std::atomic<double>& progress_, std::atomic<double>& speed_,
                                        juce::int64 bytesRead_, juce::int64 total_, juce::int64 startTimeMs_)
    : juce::FileInputStream (file),
      stopRequested (&stopRequested_),
      progress (&progress_),
      speed (&speed_),
      bytesRead (bytesRead_),
      total (total_),
      startTimeMs (startTimeMs_)
{}

int MD5FileInputStream::read (void* destination, int maxBytesToRead)
{
    if (stopRequested->load())
        return 0;

    bytesRead += maxBytesToRead;
    const auto elapsedMs = static_cast<double> (juce::Time::currentTimeMillis() - startTimeMs);
    // The 1 added on both sides keeps each division defined when total or elapsed time is 0: 499
    // of 999 bytes gives 500/1000 = 0.5.
    progress->store ((static_cast<double> (bytesRead) + 1.0) / (static_cast<double> (total) + 1.0));
    speed->store ((static_cast<double> (bytesRead) + 1.0) / (elapsedMs * 0.001 + 1.0));
    return juce::FileInputStream::read (destination, maxBytesToRead);
}
} // namespace varno::transfer
