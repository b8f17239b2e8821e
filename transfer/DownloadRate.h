#pragma once

#include <juce_core/juce_core.h>

namespace varno::transfer
{
/** The download speed limit of this process, shared by every HTTP download and the BitTorrent
    session: bytes per second, 0 for no limit.

    An HTTP download reads the limit when each of its attempts starts, so a change holds for the
    downloads (and attempts) that start afterwards. The BitTorrent session takes a change at once,
    for the transfers that run and those to come. Any thread. */
void setDownloadRateLimit (juce::int64 bytesPerSecond);
juce::int64 downloadRateLimit();

/** The smallest limit there is: a byte a second. */
constexpr juce::int64 smallestRateLimit = 1;

/** `mebibytesPerSecond` MiB/s in bytes per second (rounded to the nearest byte, and never below
    `smallestRateLimit`: a limit stays a limit); 0 (no limit) for a value that is 0, negative or not
    a number. */
juce::int64 bytesPerSecondFromMiB (double mebibytesPerSecond);
} // namespace varno::transfer
