#include "transfer/UserAgent.h"

#include "base/Version.h"

#include <juce_events/juce_events.h>

namespace varno::transfer
{
juce::String userAgent()
{
    juce::String name = "Varno Tavik";
    juce::String version = projectVersion;
    if (auto* app = juce::JUCEApplicationBase::getInstance())
    {
        name = app->getApplicationName();
        version = app->getApplicationVersion();
    }
    return name + " " + version + " (" + juce::SystemStats::getOperatingSystemName() + ")";
}
} // namespace varno::transfer
