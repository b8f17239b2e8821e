#pragma once

#include <juce_core/juce_core.h>

namespace varno::transfer
{
/** A byte count as text for messages: whole MiB followed by " MB" below 1024 MiB, otherwise GiB with
    one decimal followed by " GB" (524,812,288 bytes give "500 MB", 1,610,612,736 give "1.5 GB").
    A count above 0 and below 1 MiB is given in whole KiB, at least 1, followed by " KB" (455,885
    bytes give "445 KB"), so that it never reads "0 MB"; 0 and negative counts (space that other
    jobs' reservations took) stay in MB ("0 MB", "-2047 MB"). */
juce::String describeSize (juce::int64 bytes);
} // namespace varno::transfer
