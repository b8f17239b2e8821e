#pragma once

#include "testing/TestSupport.h"

#include <juce_core/juce_core.h>

namespace varno::testing
{
/** A stand-in xdg-open, first on PATH while the object lives, that appends each argument it gets
    to a file, one a line, instead of opening anything. Message thread (it changes PATH). */
class StandInOpener
{
public:
    StandInOpener();
    ~StandInOpener();

    /** The arguments received so far, waiting up to `timeoutMs` until there are `count`. */
    juce::StringArray waitForArguments (int count, int timeoutMs = 5000) const;

private:
    ScratchFolder bin{ "bin" };
    juce::File log;
    juce::String savedPath;
};
} // namespace varno::testing
