#pragma once

#include "products/JobStages.h"

#include <optional>
#include <vector>

namespace varno::products
{
struct PatchStep;

/** Updates an installed sound bank by container patches instead of its full archive: when every
    container of the job is installed at a version the page offers a patch for, downloads the
    patches, applies each to a copy of its container in a staging folder beside it, checks the copy
    (its header digest and its content digest), and once every copy passed puts each in its
    container's place by one rename.

    The steps, on the job's worker thread, each going on only while the ones before went through:
        reservePatchSpace
        downloadPatches        (Downloading)
        patchContainer         (Patching, then Checking Integrity), once per container
        moveCopiesIntoPlace */
class PatchUpdatePipeline
{
public:
    /** The stages must outlive the pipeline. */
    explicit PatchUpdatePipeline (JobStages& stages);

    /** Answers how the job ended when it is done (updated, or stopped), and nothing when the full
        archive is to be installed instead: no patch route applies, or it failed (the reason is
        logged, the patch files and copies are gone, and the job does not try patches again). */
    std::optional<StepOutcome> run (Job& job, const SoundBankProduct& installed, const juce::File& tempFolder);

private:
    StepOutcome reservePatchSpace (Job& job, const std::vector<PatchStep>& steps, const juce::File& tempFolder);
    StepOutcome downloadPatches (Job& job, const std::vector<PatchStep>& steps);
    /** Patches a copy of one container in `staging` (made here when missing, beside the
        container) and checks it; `copy` is set to where the copy is. */
    StepOutcome patchContainer (Job& job, const PatchStep& step, const juce::File& staging, juce::File& copy);
    /** Renames each checked copy into its container's place. */
    static StepOutcome moveCopiesIntoPlace (const std::vector<PatchStep>& steps, const std::vector<juce::File>& copies);

    JobStages& stages;
};
} // namespace varno::products
