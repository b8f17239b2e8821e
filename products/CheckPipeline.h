#pragma once

#include "products/JobStages.h"

namespace varno::products
{
/** Checks an installed sound bank: every container found installed against the digest in its
    header (Checking Integrity). A bank that is not installed checks nothing and passes. */
class CheckPipeline
{
public:
    /** The stages must outlive the pipeline. */
    explicit CheckPipeline (JobStages& stages);

    /** Runs the check; worker thread. Fails with one "Integrity Error file: <path>" line per
        damaged container, also when a stop ended the check after some were found. */
    StepOutcome run (Job& job);

private:
    JobStages& stages;
};
} // namespace varno::products
