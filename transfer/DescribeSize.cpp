#include "transfer/DescribeSize.h"

#include <algorithm>

namespace varno::transfer
{
juce::String describeSize (juce::int64 bytes)
{
    // A few bytes are not nothing: "0 MB" of a small archive would read as a size that was never
    // known.
    if (bytes > 0 && bytes < 1024 * 1024)
        return juce::String (std::max<juce::int64> (1, bytes / 1024)) + " KB";
    const double mebibytes = static_cast<double> (bytes) / (1024.0 * 1024.0);
    if (mebibytes >= 1024.0)
        return juce::String (mebibytes / 1024.0, 1) + " GB";
    return juce::String (static_cast<juce::int64> (mebibytes)) + " MB";
}
} // namespace varno::transfer
