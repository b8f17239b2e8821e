#pragma once

#include <juce_core/juce_core.h>

namespace varno::installed
{
/** The files' paths relative to `root`, "/" between folders on every system, one space apart. */
inline juce::String relativeNames (const juce::Array<juce::File>& files, const juce::File& root)
{
    juce::StringArray result;
    for (const auto& f : files)
        result.add (f.getRelativePathFrom (root).replaceCharacter ('\\', '/'));
    return result.joinIntoString (" ");
}
} // namespace varno::installed
