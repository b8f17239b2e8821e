/*
 * Holds one process-wide download limit in an atomic, so any thread may set or read it. Setting
 * clamps a negative value to 0 (no limit) and then notifies the torrent manager.
 */
#include "transfer/DownloadRate.h"

#include "transfer/TorrentManager.h"

#include <atomic>
#include <cmath>

namespace varno::transfer
{
namespace
{
std::atomic<juce::int64> rateLimit{ 0 };
} // namespace

void setDownloadRateLimit (juce::int64 bytesPerSecond)
{
    rateLimit = std::max<juce::int64> (bytesPerSecond, 0);
    TorrentManager::downloadRateLimitChanged();
}

juce::int64 downloadRateLimit()
{
    return rateLimit.load();
}

juce::int64 bytesPerSecondFromMiB (double mebibytesPerSecond)
{
    if (! std::isfinite (mebibytesPerSecond) || mebibytesPerSecond <= 0.0)
        return 0;
    // Far above any connection; keeps the product inside 64 bits.
    constexpr double highest = 1.0e12;
    // 2.5 MiB/s gives 2,621,440 bytes; 1e-9 MiB/s rounds to 0 and is raised to 1, so a tiny limit
    // stays a limit.
    return std::max<juce::int64> (smallestRateLimit, static_cast<juce::int64> (std::llround (
                                                         std::min (mebibytesPerSecond * 1024.0 * 1024.0, highest))));
}
} // namespace varno::transfer
