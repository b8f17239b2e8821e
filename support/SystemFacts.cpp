/*
 * Gathers the application's version and the machine's display language, operating system, memory,
 * processor, word size and device into one value. The start line is built only from those stored
 * fields, so it formats any facts it is given.
 */
#include "support/SystemFacts.h"

#include "settings/AppInfo.h"
#include "platform/SystemInfo.h"

namespace varno::support
{
SystemFacts SystemFacts::ofThisMachine()
{
    SystemFacts facts;
    facts.version = AppInfo::version;
    facts.language = juce::SystemStats::getDisplayLanguage();
    facts.operatingSystem = platform::operatingSystemName();
    facts.memoryMegabytes = juce::SystemStats::getMemorySizeInMegabytes();
    facts.cpu = juce::SystemStats::getCpuModel();
    // A pointer of 8 bytes marks a 64-bit build; any other size gives false.
    facts.is64Bit = sizeof (void*) == 8;
    facts.device = platform::deviceDescription();
    return facts;
}

juce::String SystemFacts::startLine() const
{
    return "STARTING APP VERSION:" + version + " LANGUAGE:" + language + " OS:" + operatingSystem
           + " RAM:" + juce::String (memoryMegabytes) + " CPU:" + cpu + " 64bits:" + (is64Bit ? "true" : "false")
           + " Device:" + device;
}
} // namespace varno::support
