#pragma once

#include <juce_core/juce_core.h>

namespace varno::platform
{
/** The operating system's name for people: PRETTY_NAME of /etc/os-release (for example
    "Debian GNU/Linux 12 (bookworm)"), else the toolkit's name ("Linux"); on Windows the toolkit's
    name ("Windows 10"). Any thread. */
juce::String operatingSystemName();

/** A description of the machine: the firmware's vendor and product names when readable, else
    "Linux (Desktop)"; on Windows "Windows (Desktop)". Any thread. */
juce::String deviceDescription();
} // namespace varno::platform
