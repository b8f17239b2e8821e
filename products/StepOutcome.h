#pragma once

#include <juce_core/juce_core.h>

namespace varno::products
{
/** How a step of a job ended: it went through, it was stopped (by a pause, a cancel or quitting),
    or it failed with a reason. A stopped step has already kept (pause) or deleted (any other stop)
    what it wrote; its text is the log line of the stop. A failed step's text is the reason: the
    job's result, which the page is told, or the reason an update by patches gives way to the full
    archive. */
struct StepOutcome
{
    enum class Kind
    {
        through,
        stopped,
        failed
    };
    Kind kind = Kind::through;
    juce::String text;

    static StepOutcome through() { return {}; }
    static StepOutcome stop (const juce::String& logLine = {}) { return { Kind::stopped, logLine }; }
    static StepOutcome fail (const juce::String& reason) { return { Kind::failed, reason }; }

    bool wentThrough() const { return kind == Kind::through; }
    bool wasStopped() const { return kind == Kind::stopped; }
    bool failed() const { return kind == Kind::failed; }

    /** The job's result text: the reason of a failure, empty for a step that went through or was
        stopped. */
    juce::String result() const { return failed() ? text : juce::String(); }
};
} // namespace varno::products
