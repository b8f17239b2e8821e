#pragma once

#include <juce_core/juce_core.h>

namespace varno::transfer
{
/** A byte count as text for messages: whole MiB followed by " MB" below 1024 MiB, otherwise GiB with
    one decimal followed by " GB" (524,812,288 bytes give "500 MB", 1,610,612,736 give "1.5 GB"). */
juce::String describeSize (juce::int64 bytes);
} // namespace varno::transfer
