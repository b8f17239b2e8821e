/*
 * Describes the Linux host for people: the system's name from os-release and the machine's vendor
 * and product from the firmware's DMI files, each with a fixed fallback.
 */
#include "platform/SystemInfo.h"

namespace varno::platform
{
juce::String operatingSystemName()
{
    juce::StringArray lines;
    juce::File ("/etc/os-release").readLines (lines);
    // The value after "=" is trimmed and unquoted, so PRETTY_NAME="Debian" gives Debian. An empty
    // value falls through to the toolkit's name.
    for (const auto& line : lines)
        if (line.startsWith ("PRETTY_NAME="))
            if (auto name = line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted(); name.isNotEmpty())
                return name;
    return juce::SystemStats::getOperatingSystemName();
}

juce::String deviceDescription()
{
    const auto read = [] (const char* path) { return juce::File (path).loadFileAsString().trim(); };

    const auto vendor = read ("/sys/class/dmi/id/sys_vendor");
    const auto product = read ("/sys/class/dmi/id/product_name");
    // trim removes the joining space when one name is unreadable. When both names are empty, the
    // result is empty and the fixed text is used.
    const auto description = (vendor + " " + product).trim();
    return description.isNotEmpty() ? description : juce::String ("Linux (Desktop)");
}
} // namespace varno::platform
