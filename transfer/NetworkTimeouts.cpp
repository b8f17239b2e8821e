#include "transfer/NetworkTimeouts.h"

#include <algorithm>
#include <mutex>

namespace varno::transfer
{
namespace
{
std::mutex timeoutsLock;
NetworkTimeouts current; // under timeoutsLock
} // namespace

void setNetworkTimeouts (const NetworkTimeouts& timeouts)
{
    const std::lock_guard<std::mutex> lock (timeoutsLock);
    current.connectSeconds = std::max (timeouts.connectSeconds, 1);
    current.stallSeconds = std::max (timeouts.stallSeconds, 1);
    current.lowSpeedBytesPerSecond = std::max (timeouts.lowSpeedBytesPerSecond, 1);
    current.retryWindowSeconds = std::max (timeouts.retryWindowSeconds, 1);
    current.firstRetryPauseMs = std::max (timeouts.firstRetryPauseMs, 1);
    current.longestRetryPauseMs = std::max (timeouts.longestRetryPauseMs, current.firstRetryPauseMs);
}

NetworkTimeouts networkTimeouts()
{
    const std::lock_guard<std::mutex> lock (timeoutsLock);
    return current;
}
} // namespace varno::transfer
