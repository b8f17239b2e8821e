/*
 * Maps a job status number to the text the page shows; numbers outside 0 to 6 give an empty
 * string.
 */
#include "products/Job.h"

namespace varno::products
{
juce::String statusText (int status)
{
    switch (status)
    {
        case 0: return "Preparing Install";
        case 1: return "Downloading";
        case 2: return "Extracting";
        case 3: return "Installing";
        case 4: return "Checking Integrity";
        case 5: return "Queuing for HD";
        case 6: return "Patching";
        default: return {};
    }
}
} // namespace varno::products
