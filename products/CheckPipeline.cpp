#include "products/CheckPipeline.h"

#include "installed/SoundBankLibrary.h"

namespace varno::products
{
CheckPipeline::CheckPipeline (JobStages& jobStages) : stages (jobStages) {}

StepOutcome CheckPipeline::run (Job& job)
{
    const auto product = stages.installedBank (job);
    // Containers on a drive that is not there are not damaged: the check says where they are.
    if (product.offline)
        return StepOutcome::fail (installed::offlineFolderError (product.folder));
    stages.enterStage (job, JobStatus::CheckingIntegrity);

    juce::StringArray damaged;
    for (const auto& file : product.paths)
    {
        if (job.stopRequested())
            break;
        const auto outcome = stages.checkContainer (job, file, file, damaged);
        if (outcome == transfer::IntegrityOutcome::damaged)
            job.damagedContainers.add (file.getFileName()); // what a repair would fetch
        if (outcome == transfer::IntegrityOutcome::stopped)
        {
            stages.endStoppedStage (job, "User canceled integrity check: " + file.getFullPathName(), {});
            break;
        }
    }
    return JobStages::checksEnded (job, damaged);
}
} // namespace varno::products
