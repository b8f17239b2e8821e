/*
 * Windows forms: the toolkit's system name and a fixed device description.
 */
#include "platform/SystemInfo.h"

namespace varno::platform
{
juce::String operatingSystemName()
{
    return juce::SystemStats::getOperatingSystemName(); // "Windows 10"
}

juce::String deviceDescription()
{
    return "Windows (Desktop)";
}
} // namespace varno::platform
