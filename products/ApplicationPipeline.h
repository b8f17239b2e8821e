#pragma once

#include "products/JobStages.h"

namespace varno::products
{
/** Installs an application: downloads its installer over HTTP into the temporary folder, then runs
    it (silently when asked), starts it and quits for the application's own product, or hands it to
    the user when installing by itself is switched off.

    The stages, on the job's worker thread:
        reserveDownloadSpace, fetchOverHttp   (Downloading)
        installApplication                    (Installing)
    A job resumed at Installing runs its installer. */
class ApplicationPipeline
{
public:
    /** The stages must outlive the pipeline. */
    explicit ApplicationPipeline (JobStages& stages);

    /** Runs the job from its status on; worker thread. */
    StepOutcome run (Job& job);

private:
    /** Install: runs a downloaded application installer (or hands it to the user). */
    StepOutcome installApplication (Job& job, juce::File installer);

    JobStages& stages;
};
} // namespace varno::products
