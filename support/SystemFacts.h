#pragma once

#include <juce_core/juce_core.h>

namespace varno::support
{
/** The facts about the application and the machine that the log's first line states at every
    start, and that a support bundle repeats. Any thread. */
struct SystemFacts
{
    juce::String version;         ///< the application's version
    juce::String language;        ///< the display language, as the toolkit reports it
    juce::String operatingSystem; ///< platform::operatingSystemName
    int memoryMegabytes = 0;      ///< physical memory
    juce::String cpu;             ///< the processor's model name
    bool is64Bit = true;          ///< a 64-bit build
    juce::String device;          ///< platform::deviceDescription

    /** The facts of this process on this machine. */
    static SystemFacts ofThisMachine();

    /** The start line: "STARTING APP VERSION:<version> LANGUAGE:<language> OS:<os> RAM:<MiB>
        CPU:<model> 64bits:<true|false> Device:<device>". */
    juce::String startLine() const;
};
} // namespace varno::support
