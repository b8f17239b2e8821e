#include "products/CheckPipeline.h"

#include "products/JobErrors.h"
#include "transfer/IntegrityCheck.h"

#include <spdlog/spdlog.h>

namespace varno::products
{
CheckPipeline::CheckPipeline (JobStages& jobStages) : stages (jobStages) {}

StepOutcome CheckPipeline::run (Job& job)
{
    const auto product = stages.installedBank (job);
    stages.enterStage (job, JobStatus::CheckingIntegrity);

    juce::StringArray damaged;
    for (const auto& file : product.paths)
    {
        if (job.stopRequested())
            break;
        spdlog::info ("Checking {} integrity", file.getFullPathName().toStdString());
        const auto checked = transfer::checkContainerIntegrity (file, job.state.stopFlag(), job.progress, job.speed);
        if (checked == transfer::IntegrityOutcome::stopped)
        {
            stages.endStoppedStage (job, "User canceled integrity check: " + file.getFullPathName(), {});
            break;
        }
        if (checked == transfer::IntegrityOutcome::damaged)
            damaged.add (jobErrors::integrityError (file));
    }
    if (! damaged.isEmpty())
        return StepOutcome::fail (damaged.joinIntoString ("\n"));
    if (job.stopRequested())
        return StepOutcome::stop();
    return StepOutcome::through();
}
} // namespace varno::products
