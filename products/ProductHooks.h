#pragma once

#include "products/Job.h"

#include <functional>

namespace varno::products
{
/** Things of the system the product operations use and that a test must be able to control. Each
    member left empty gets its real behaviour (`withDefaults`). */
struct ProductHooks
{
    /** Free bytes on the volume of a folder (default: the file system's free space for users). */
    std::function<juce::int64 (const juce::File&)> bytesFreeOnVolume;

    /** Ends the application without asking, after its own installer was started (default: the
        toolkit's quit, posted to the message thread). Any thread. */
    std::function<void()> quitApplication;

    /** Shows a file selected in the file manager (default: the toolkit's reveal). Any thread. */
    std::function<void (const juce::File&)> revealToUser;

    /** The running application's version, reported for its own product record (default: the
        application object's version). */
    juce::String runningVersion;

    /** Called on a sound-bank job's worker thread each time the job enters its download, its
        extraction or its integrity check (that of an install or of a check job), once the job's
        status says so and before any of the stage's work (default: nothing). Lets a test hold or
        end a job at a chosen stage. */
    std::function<void (const Job&)> enteringStage;

    /** The hooks with every empty member given its real behaviour. */
    ProductHooks withDefaults() const;
};
} // namespace varno::products
