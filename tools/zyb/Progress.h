#pragma once

#include <juce_core/juce_core.h>

namespace varno::zyb
{
/** One line of progress on the standard error stream, rewritten in place at most five times a
    second, and only when standard error is a terminal (nothing is written into logs or pipes). */
class Progress
{
public:
    /** `total` in bytes, or 0 when unknown. */
    explicit Progress (const juce::String& label, juce::int64 total = 0);
    ~Progress();

    void setTotal (juce::int64 newTotal) { total = newTotal; }
    void setLabel (const juce::String& newLabel) { label = newLabel; }

    /** Adds `bytes` done and redraws when due. */
    void advance (juce::int64 bytes);

    /** Clears the line. */
    void finish();

private:
    void draw();

    juce::String label;
    juce::int64 total;
    juce::int64 done = 0;
    juce::uint32 lastDraw = 0;
    bool enabled;
    bool drawn = false;
};
} // namespace varno::zyb
