#include "transfer/DescribeSize.h"

namespace varno::transfer
{
juce::String describeSize (juce::int64 bytes)
{
    const double mebibytes = static_cast<double> (bytes) / (1024.0 * 1024.0);
    if (mebibytes >= 1024.0)
        return juce::String (mebibytes / 1024.0, 1) + " GB";
    return juce::String (static_cast<juce::int64> (mebibytes)) + " MB";
}
} // namespace varno::transfer
