// Updating an installed sound bank by container patches instead of its full archive.

#include "fs2/ContentDigest.h"
#include "fs2/FileSystem.h"
#include "fs2/Patch.h"
#include "installed/ZybContainer.h"
#include "products/DiskSpace.h"
#include "products/FileCalls.h"
#include "products/JobFiles.h"
#include "products/ProductObject.h"
#include "products/JobErrors.h"
#include "products/PatchUpdatePipeline.h"
#include "products/SoundBankFiles.h"
#include "products/StagingFolders.h"
#include "transfer/HttpDownloader.h"
#include "transfer/IntegrityCheck.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <unordered_map>

namespace varno::products
{
/** One container to update: the installed file, the patch for its version and where the patch is
    downloaded to. */
struct PatchStep
{
    juce::File container;
    ContainerPatch patch;
    juce::File patchFile;
};

namespace
{
std::string text (const juce::String& s)
{
    return s.toStdString();
}

/** The content version of an installed container, read as the product listing reads it; nothing
    for a container that is not of the current format or whose manifest cannot be read. */
std::optional<juce::String> installedVersionOf (const juce::File& container)
{
    if (! installed::isZybVersion2 (container))
        return std::nullopt;
    juce::String version ("0.0.0");
    try
    {
        if (! installed::readManifestVersion (container, version))
            return std::nullopt;
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
    return version;
}

/** The steps of a patch update: one per container of the job, each installed at a version the page
    offers a patch for. Empty when any container lacks one (the full archive is then installed). The
    patch files are named by the job (product id, place and the link's file name) inside the
    temporary folder, so the same job finds its partial downloads again. */
std::vector<PatchStep> planPatches (const Job& job, const SoundBankProduct& installed, const juce::File& tempFolder)
{
    if (job.patches.empty() || ! installed.installed)
        return {};
    // The first installed container of each name, and the first patch of each container and
    // version, looked up rather than searched for: a bank of a great many containers is planned in
    // time in proportion to their number.
    std::unordered_map<juce::String, const juce::File*> installedByName;
    for (const auto& file : installed.paths)
        installedByName.emplace (file.getFileName(), &file);
    std::map<std::pair<juce::String, juce::String>, const ContainerPatch*> patchByStart;
    for (const auto& patch : job.patches)
        patchByStart.emplace (std::make_pair (patch.container, patch.from), &patch);

    std::vector<PatchStep> steps;
    for (int i = 0; i < job.files.size(); ++i)
    {
        const auto& name = job.files[i];
        const auto found = installedByName.find (name);
        if (found == installedByName.end())
            return {};
        const auto version = installedVersionOf (*found->second);
        if (! version.has_value())
            return {};
        const auto offered = patchByStart.find (std::make_pair (name, *version));
        if (offered == patchByStart.end())
            return {};
        const auto* patch = offered->second;
        const auto patchFile = patchTempFile (tempFolder, job.productId, i + 1, patch->url);
        if (patchFile == juce::File())
            return {};
        steps.push_back ({ *found->second, *patch, patchFile });
    }
    return steps;
}

juce::Array<juce::File> patchFilesOf (const std::vector<PatchStep>& steps)
{
    juce::Array<juce::File> files;
    for (const auto& step : steps)
        files.add (step.patchFile);
    return files;
}

/** Applies a patch to a container copy; the error text, empty when every command applied. */
juce::String applyPatchTo (const juce::File& copy, const juce::File& patchFile)
{
    fs2::FileSystem container (copy, fs2::OpenMode::readWrite);
    if (! container.isValid() || container.getVersion() < 3)
        return "not a container that can be changed";
    // The check digests the patched copy beside its content digest and stores the checksum then.
    container.setChecksumOnClose (false);
    fs2::PatchReport report;
    const bool read = container.applyPatch (patchFile, &report);
    juce::StringArray problems;
    if (! container.close (&problems) && read)
        return problems.joinIntoString ("; ");
    if (! read)
        return report.describeFailure();
    if (! report.problems.isEmpty())
        return report.problems.joinIntoString ("; ");
    return {};
}
} // namespace

PatchUpdatePipeline::PatchUpdatePipeline (JobStages& jobStages) : stages (jobStages) {}

std::optional<StepOutcome> PatchUpdatePipeline::run (Job& job, const SoundBankProduct& installed,
                                                     const juce::File& tempFolder)
{
    const auto steps = planPatches (job, installed, tempFolder);
    if (steps.empty())
    {
        // A resumed job whose containers are no longer what its patches start from decides again.
        if (job.state.getRoute() == InstallRoute::byPatches)
            job.state.leavePatchRoute();
        return std::nullopt;
    }
    job.state.takePatchRoute();
    const auto patchFiles = patchFilesOf (steps);

    auto outcome = reservePatchSpace (job, steps, tempFolder);
    if (outcome.wentThrough())
        outcome = downloadPatches (job, steps);
    // Every container is patched and checked in its staging folder before any of them goes into
    // place: a failure leaves the whole bank at its installed version.
    std::vector<juce::File> stagingFolders, copies;
    for (const auto& step : steps)
        if (const auto staging = stagingFolderOf (step.container.getParentDirectory(), job.productId);
            std::find (stagingFolders.begin(), stagingFolders.end(), staging) == stagingFolders.end())
            stagingFolders.push_back (staging);
    if (outcome.wentThrough())
        for (const auto& staging : stagingFolders)
            removeStagingFolder (staging); // what an earlier run of this job left
    for (const auto& step : steps)
    {
        if (! outcome.wentThrough())
            break;
        juce::File copy;
        outcome =
            patchContainer (job, step, stagingFolderOf (step.container.getParentDirectory(), job.productId), copy);
        copies.push_back (copy);
    }
    if (outcome.wentThrough())
        outcome = moveCopiesIntoPlace (steps, copies);
    for (const auto& staging : stagingFolders)
        removeStagingFolder (staging);

    if (outcome.wasStopped())
        return stages.endStoppedStage (job, outcome.text, patchFiles,
                                       [&] { deleteTemporaryFiles (patchFiles, tempFolder); });
    deleteTemporaryFiles (patchFiles, tempFolder);
    job.downloadSize = 0;
    if (outcome.failed())
    {
        spdlog::warn ("Updating {} by patches failed: {}; installing the full archive", text (job.name),
                      text (outcome.text));
        job.installSize = job.archiveInstallSize;
        job.state.fallBackToArchive();
        return std::nullopt;
    }
    job.state.patchRouteDone();
    spdlog::info ("Updated {} by patches", text (job.name));
    return StepOutcome::through();
}

StepOutcome PatchUpdatePipeline::reservePatchSpace (Job& job, const std::vector<PatchStep>& steps,
                                                    const juce::File& tempFolder)
{
    // Space: the patches still to fetch, and every container's copy (with what its patch adds), as
    // all copies are checked before any goes into place.
    juce::int64 toFetch = 0, copies = 0;
    for (const auto& step : steps)
    {
        // Many containers of large patches could pass the end of the int64 range.
        toFetch = saturatedSum (
            toFetch, std::max<juce::int64> (0, step.patch.size
                                                   - (step.patchFile.existsAsFile() ? step.patchFile.getSize() : 0)));
        copies = saturatedSum (copies, saturatedSum (step.container.getSize(), step.patch.size));
    }
    job.downloadSize = toFetch;
    job.installSize = copies;

    if (! tempFolder.isDirectory() || ! tempFolder.hasWriteAccess())
        return StepOutcome::fail (jobErrors::cannotWriteTemporaryFile (steps.front().patchFile));
    if (auto failure = stages.getSpace().temporarySpaceError (job, steps.front().patchFile); failure.isNotEmpty())
        return StepOutcome::fail (failure);
    if (auto failure = stages.getSpace().installSpaceError (job, tempFolder); failure.isNotEmpty())
        return StepOutcome::fail (failure);
    return StepOutcome::through();
}

StepOutcome PatchUpdatePipeline::downloadPatches (Job& job, const std::vector<PatchStep>& steps)
{
    // A resumed job carries on from its partial files.
    stages.enterStage (job, JobStatus::Downloading);
    for (const auto& step : steps)
    {
        if (auto outcome = stages.download (job, step.patch.url, step.patchFile); ! outcome.wentThrough())
            return outcome;
        if (step.patchFile.getSize() != step.patch.size)
            return StepOutcome::fail (jobErrors::patchSizeDiffers (productObject::linkWithoutQuery (step.patch.url),
                                                                   step.patchFile.getSize(), step.patch.size));
    }
    return StepOutcome::through();
}

StepOutcome PatchUpdatePipeline::patchContainer (Job& job, const PatchStep& step, const juce::File& staging,
                                                 juce::File& copy)
{
    const auto& container = step.container;
    const auto link = productObject::linkWithoutQuery (step.patch.url);

    // Patch a copy beside the container: the installed container stays as it is until its
    // successor has passed every check.
    stages.enterStage (job, JobStatus::Patching);
    try
    {
        ensureWritableDirectory (staging);
    }
    catch (const std::exception& e)
    {
        return StepOutcome::fail (juce::String::fromUTF8 (e.what()));
    }
    copy = safeChild (staging, container.getFileName());
    spdlog::info ("Patching {} with {}", text (container.getFullPathName()), text (link));
    if (copy == juce::File() || ! copyForPatching (container, copy))
        return StepOutcome::fail (jobErrors::cannotCopy (container, staging));
    if (const auto failure = applyPatchTo (copy, step.patchFile); failure.isNotEmpty())
        return StepOutcome::fail (jobErrors::patchDoesNotApply (link, container, failure));
    if (job.stopRequested())
        return StepOutcome::stop ("User canceled patching: " + container.getFullPathName());

    stages.enterStage (job, JobStatus::CheckingIntegrity);
    spdlog::info ("Checking {} integrity", text (container.getFullPathName()));
    // The copy is read twice side by side: raw, for the checksum its header is still to get, and
    // file by file, for its content digest. The header then gets the checksum of what was read, so
    // the integrity check that follows need not read the copy a third time.
    // The reading thread gets a File object of its own: on Windows a path converts itself in place
    // as a file is opened, so one object must not be used by two threads.
    std::atomic<double> bodyProgress{ 0.0 };
    auto body =
        std::async (std::launch::async, [&, file = copy]
                    { return transfer::digestContainerBody (file, job.state.stopFlag(), bodyProgress, job.speed); });
    const auto total = std::max<juce::int64> (1, copy.getSize());
    const auto digest = fs2::contentDigestOfContainer (copy,
                                                       [&job, total] (juce::int64 read)
                                                       {
                                                           job.progress =
                                                               std::min (1.0, (double) read / (double) total);
                                                           return ! job.stopRequested();
                                                       });
    const auto checksum = body.get();
    if (job.stopRequested())
        return StepOutcome::stop ("User canceled integrity check: " + container.getFullPathName());
    const auto checked =
        checksum.has_value() && fs2::FileSystem::writeChecksum (copy, checksum->bodyDigest)
            ? transfer::checkContainerIntegrity (copy, job.state.stopFlag(), job.progress, job.speed, &*checksum)
            : transfer::IntegrityOutcome::damaged;
    if (job.stopRequested())
        return StepOutcome::stop ("User canceled integrity check: " + container.getFullPathName());
    if (checked != transfer::IntegrityOutcome::intact)
        return StepOutcome::fail (jobErrors::integrityError (container));
    if (digest != step.patch.digest)
        return StepOutcome::fail (
            jobErrors::contentDigestDiffers (container, digest.value_or ("(unreadable)"), step.patch.digest));

    return StepOutcome::through();
}

StepOutcome PatchUpdatePipeline::moveCopiesIntoPlace (const std::vector<PatchStep>& steps,
                                                      const std::vector<juce::File>& copies)
{
    // One rename per container: a crash leaves each the old container or the new one.
    for (size_t i = 0; i < steps.size(); ++i)
        if (const auto error = renameReplacing (copies[i], steps[i].container); error.isNotEmpty())
            return StepOutcome::fail (jobErrors::cannotMove (copies[i], steps[i].container, error));
    return StepOutcome::through();
}
} // namespace varno::products
