#include "products/SoundBankPipeline.h"

#include "base/ChildPath.h"
#include "products/ArchiveFetch.h"
#include "installed/SoundBankLibrary.h"
#include "platform/SpecialFolders.h"
#include "products/DiskSpace.h"
#include "products/FileCalls.h"
#include "products/JobErrors.h"
#include "products/JobFiles.h"
#include "products/PatchUpdatePipeline.h"
#include "products/ProductObject.h"
#include "products/RepairPlan.h"
#include "products/StagingFolders.h"
#include "transfer/HttpDownloader.h"
#include "transfer/IntegrityCheck.h"
#include "transfer/RarExtraction.h"
#include "transfer/TorrentManager.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <unordered_set>
#include <utility>

namespace varno::products
{
namespace
{
std::string path (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

juce::String errorText (const std::exception& e)
{
    return juce::String::fromUTF8 (e.what());
}

/** True when what the archive unpacks to, less what reached the staging folder, is more than the
    free bytes left on its volume: a failed extraction then ran out of space. */
bool ranOutOfSpace (const juce::File& archive, const juce::File& staging, juce::int64 freeBytes)
{
    juce::int64 unpacked = 0;
    try
    {
        unpacked = transfer::getRarUnpackedSize (archive);
    }
    catch (const std::exception&)
    {
        return false;
    }
    for (const auto& file : staging.findChildFiles (juce::File::findFiles, true))
        unpacked -= file.getSize();
    return unpacked > freeBytes;
}

/** What an archive may unpack to beyond the product's declared size (its containers' headers and
    sizes the page rounded); more than that is refused before anything is extracted. */
juce::int64 largestUnpackedSize (juce::int64 declared)
{
    constexpr juce::int64 slack = juce::int64 (16) << 20;
    const auto allowance = slack + std::max<juce::int64> (0, declared) / 8;
    return declared > std::numeric_limits<juce::int64>::max() - allowance
               ? std::numeric_limits<juce::int64>::max()
               : std::max<juce::int64> (0, declared) + allowance;
}

/** The archive of a job that ended, or was cancelled, is not needed any more; nor is anything
    else its transfer left (a torrent's .torrent and its folder with all of the torrent's files). */
void discardDownload (const Job& job, const juce::File& archive, const juce::File& temporaryFolder)
{
    archive.deleteFile();
    if (job.useTorrent)
        deleteTorrentDownload (temporaryFolder, job.productId, job.url);
}

/** A torrent's archive kept in the keep-archives folder goes on seeding to the local network from
    there: its .torrent is kept beside it ("<archive>.torrent", readable by all like the archive)
    for the session to check and seed the copy. */
void seedKeptArchive (const juce::File& torrentFile, const juce::File& kept)
{
    const auto keptTorrent = kept.getSiblingFile (kept.getFileName() + ".torrent");
    if (! torrentFile.existsAsFile() || ! torrentFile.copyFileTo (keptTorrent))
    {
        spdlog::warn ("Not seeding the kept archive {}: cannot copy {} beside it", path (kept), path (torrentFile));
        return;
    }
    setFileMode (keptTorrent, 0644);
    transfer::TorrentManager::seedKept (keptTorrent, kept);
}

/** The download and the staging folder of a job that ended: neither is needed any more. */
void discardStaged (const Job& job, const juce::File& archive, const juce::File& staging,
                    const juce::File& temporaryFolder)
{
    removeStagingFolder (staging);
    discardDownload (job, archive, temporaryFolder);
}

/** Moves every checked container from the staging folder into the install folder, each by one
    rename that replaces an older version of the same name at once, then deletes the older
    version's containers that lay elsewhere. */
StepOutcome moveStagedIntoPlace (const juce::StringArray& names, const juce::File& staging,
                                 const juce::File& installFolder, const juce::Array<juce::File>& olderVersion)
{
    std::unordered_set<juce::String> placed; // full paths
    for (const auto& name : names)
    {
        const auto from = stagedContainer (staging, name);
        const auto to = safeChild (installFolder, name);
        if (const auto error = renameReplacing (from, to); error.isNotEmpty())
            return StepOutcome::fail (jobErrors::cannotMove (from, to, error));
        placed.insert (to.getFullPathName());
    }
    for (const auto& old : olderVersion)
        if (placed.count (old.getFullPathName()) == 0)
            old.deleteFile();
    return StepOutcome::through();
}

/** How often a job waiting for the extraction slot tries again. */
constexpr int queuePollMs = 100;

} // namespace

SoundBankPipeline::SoundBankPipeline (JobStages& jobStages, ExtractionSlot& extractionSlot,
                                      PatchUpdatePipeline& patchUpdate)
    : stages (jobStages), slot (extractionSlot), patches (patchUpdate), fetch (jobStages)
{}

StepOutcome SoundBankPipeline::run (Job& job)
{
    // The new version goes where an older one is installed (or where a part of the bank lies, to
    // be repaired there); a resumed job keeps the folder it chose at its first run.
    const auto olderVersion = stages.installedBank (job);
    if (job.installFolder == juce::File())
    {
        job.replacesInstalled = olderVersion.installed;
        job.installFolder = olderVersion.installed && ! olderVersion.offline && ! olderVersion.paths.isEmpty()
                                ? olderVersion.paths.getFirst().getParentDirectory()
                                : folderHoldingPartOf (job, olderVersion);
    }
    job.claimedInstallFolder.set (job.installFolder);
    const auto installFolder = job.installFolder;
    const auto tempFolder = stages.jobTemporaryFolder();
    // A library folder whose drive is not there is neither created nor written to.
    if (const auto offline = installed::offlineFolderError (installFolder); offline.isNotEmpty())
        return StepOutcome::fail (offline);
    try
    {
        ensureWritableDirectory (installFolder);
        ensureWritableDirectory (tempFolder);
    }
    catch (const std::exception& e)
    {
        return StepOutcome::fail (errorText (e));
    }

    // A bank in place at the offered version keeps what is intact and fetches only the rest.
    if (! job.repairDecided && job.getStatus() <= JobStatus::Downloading)
        if (auto outcome = decideRepair (job); ! outcome.wentThrough())
            return outcome;
    if (job.byEntryArchives)
        return repair (job, tempFolder);

    // An installed bank whose containers all have patches is updated by them; when that fails the
    // job carries on with the full archive.
    const auto route = job.state.getRoute();
    if (route == InstallRoute::byPatches
        || (route == InstallRoute::undecided && job.getStatus() <= JobStatus::Downloading))
        if (auto outcome = patches.run (job, olderVersion, tempFolder); outcome.has_value())
            return *outcome;

    // Entries that name archives of their own: each archive is fetched for its containers.
    if (hasSeveralArchives (job.entries) && job.getStatus() <= JobStatus::Downloading)
    {
        job.byEntryArchives = true;
        job.entryArchives = archivesBringing (job.entries, job.files);
        startArchive (job);
        return repair (job, tempFolder);
    }
    auto outcome = installFromOrigins (job, tempFolder, job.files, olderVersion.paths);
    if (outcome.wentThrough())
        return finalState (job);
    return outcome;
}

juce::File SoundBankPipeline::folderHoldingPartOf (const Job& job, const SoundBankProduct& olderVersion) const
{
    // A bank of which some containers lie in a library folder (a restored backup, a folder the
    // user added) is completed there rather than installed a second time elsewhere.
    const auto holding = folderHoldingPart (stages.getSettings().getLibraryFolders(), job.files);
    if (holding != juce::File())
        return holding;
    // A bank last seen in a folder that is not there now is not installed a second time elsewhere.
    if (olderVersion.installed && ! olderVersion.paths.isEmpty())
        return olderVersion.paths.getFirst().getParentDirectory();
    return stages.getSettings().getInstallFolder();
}

StepOutcome SoundBankPipeline::decideRepair (Job& job)
{
    if (! isRepairOf (job.installFolder, job.files, job.offeredVersion))
    {
        job.repairDecided = true;
        return StepOutcome::through();
    }
    stages.enterStage (job, JobStatus::CheckingIntegrity);
    const auto plan = planRepair (job.entries, job.installFolder,
                                  [&] (const juce::File& container)
                                  {
                                      juce::StringArray ignored;
                                      return stages.checkContainer (job, container, container, ignored);
                                  });
    if (plan.stopped)
    {
        // Nothing was fetched yet: a resumed job checks again from the first container.
        stages.enterStage (job, JobStatus::PreparingInstall);
        return stages.endStoppedStage (job, "User canceled integrity check: " + job.installFolder.getFullPathName(),
                                       {});
    }
    job.repairDecided = true;
    job.byEntryArchives = true;
    job.replacesInstalled = true;
    job.entryArchives = plan.archives;
    spdlog::info ("Repairing {} in {}: {} intact, fetching {} ({} bytes)", job.name.toStdString(),
                  path (job.installFolder), plan.intact.size(),
                  plan.nothingToFetch() ? std::string ("nothing") : plan.toFetch().joinIntoString (", ").toStdString(),
                  plan.bytes);
    job.installSize = plan.bytes;
    startArchive (job);
    return StepOutcome::through();
}

void SoundBankPipeline::startArchive (Job& job) const
{
    job.archive = juce::File();
    job.archiveOrigins = {}; // each archive is looked for in every origin
    job.useTorrent = false;
    job.downloadSize = 0;
    if (job.entryArchives.empty())
        return;
    const auto& next = job.entryArchives.front();
    job.url = next.link;
    job.torrentUrl = next.torrent;
    job.archiveInstallSize = next.archiveSize;
    stages.enterStage (job, JobStatus::PreparingInstall);
}

StepOutcome SoundBankPipeline::repair (Job& job, const juce::File& tempFolder)
{
    while (! job.entryArchives.empty())
    {
        const auto containers = job.entryArchives.front().containers;
        juce::Array<juce::File> replaced; // the damaged containers, replaced by the fetched ones
        for (const auto& name : containers)
            if (const auto file = safeFileChild (job.installFolder, name); file.existsAsFile())
                replaced.add (file);
        auto outcome = installFromOrigins (job, tempFolder, containers, replaced);
        if (outcome.failed())
        {
            // Say what the failure leaves broken: every container not repaired yet.
            juce::StringArray lines{ outcome.text };
            for (const auto& archive : job.entryArchives)
                for (const auto& name : archive.containers)
                    lines.add (job.replacesInstalled
                                   ? jobErrors::notRepaired (safeFileChild (job.installFolder, name))
                                   : jobErrors::missingAfterInstall (safeFileChild (job.installFolder, name)));
            return StepOutcome::fail (lines.joinIntoString ("\n"));
        }
        if (! outcome.wentThrough())
            return outcome;
        job.installSize = job.installSize - job.entryArchives.front().installSize;
        job.entryArchives.erase (job.entryArchives.begin());
        startArchive (job);
    }
    return finalState (job);
}

StepOutcome SoundBankPipeline::finalState (Job& job) const
{
    // What the user is told is installed must be there: every listed container, in the folder.
    juce::StringArray missing;
    for (const auto& name : job.files)
        if (! safeFileChild (job.installFolder, name).existsAsFile())
            missing.add (jobErrors::missingAfterInstall (safeFileChild (job.installFolder, name)));
    if (! missing.isEmpty())
        return StepOutcome::fail (missing.joinIntoString ("\n"));
    return StepOutcome::through();
}

StepOutcome SoundBankPipeline::installFromOrigins (Job& job, const juce::File& tempFolder,
                                                   const juce::StringArray& names,
                                                   const juce::Array<juce::File>& replaced)
{
    // The archive: from a local source or the mirror when the user named them, else from the
    // store. One of the first two that fails gives way to the next origin.
    for (;;)
    {
        juce::File archive;
        auto outcome = installArchive (job, tempFolder, names, replaced, archive);
        if (outcome.failed() && ArchiveFetch::fallBack (job, archive, outcome.text))
            continue;
        return outcome;
    }
}

StepOutcome SoundBankPipeline::installArchive (Job& job, const juce::File& tempFolder, const juce::StringArray& names,
                                               const juce::Array<juce::File>& replaced, juce::File& archive)
{
    // The archive: what the HTTP download writes, or what an earlier torrent transfer produced.
    if (job.getStatus() <= JobStatus::Downloading)
        chooseTransport (job, tempFolder);
    archive = job.archive != juce::File() ? job.archive : productTempFile (tempFolder, job.productId, job.url);
    if (job.getStatus() <= JobStatus::Downloading)
        if (auto outcome = downloadSoundBank (job, tempFolder, archive); ! outcome.wentThrough())
            return outcome;

    const auto staging = stagingFolderOf (job.installFolder, job.productId);
    // The listed containers are digested as the extraction writes them, so that the check reads
    // none of them again; a job that resumes at its check has no such digests and reads them.
    juce::Array<juce::File> containers;
    for (const auto& name : names)
    {
        if (job.stopRequested())
            break; // the wait for the extraction slot ends the stopped job
        if (const auto file = stagedContainer (staging, name); file != juce::File())
            containers.add (file);
    }
    transfer::StreamedDigests digests (containers);
    const bool alreadyExtracted = job.getStatus() == JobStatus::CheckingIntegrity;
    auto extracting = waitForExtractionSlot (job, archive, staging, alreadyExtracted);
    if (! extracting.owns_lock())
        return StepOutcome::stop();
    // The install folder holds no container of this job (and an older version stays as it is)
    // until every container has passed its check.
    if (! alreadyExtracted)
        if (auto outcome = extractToStaging (job, archive, staging, digests); ! outcome.wentThrough())
            return outcome;
    extracting.unlock();
    return checkAndMoveIntoPlace (job, archive, staging, names, replaced, digests);
}

void SoundBankPipeline::chooseTransport (Job& job, const juce::File& tempFolder) const
{
    // Decided once: a resumed job goes on with what its first run chose.
    if (job.torrentUrl.isEmpty())
        return;
    const auto torrent = std::exchange (job.torrentUrl, juce::URL());
    if (! job.useTorrent && ! stages.getSettings().getDirectDownload()
        && transfer::isUrlReachable (torrent, job.state.stopFlag(), stages.getSettings().httpLogging))
    {
        job.useTorrent = true;
        job.url = torrent;
    }
    else if (job.stopRequested())
        job.torrentUrl = torrent; // a stop cut the question short: the resumed job asks again
    else
        deleteTorrentDownload (tempFolder, job.productId, torrent); // what an earlier session's transfer left
}

StepOutcome SoundBankPipeline::downloadSoundBank (Job& job, const juce::File& tempFolder, juce::File& archive)
{
    const auto tempFile = productTempFile (tempFolder, job.productId, job.url);
    // Space for the download (a torrent's size is known once its .torrent is there), then for the
    // installed files.
    if (! job.useTorrent)
    {
        if (auto outcome = fetch.fromSources (job, tempFile, archive); outcome.has_value())
            return *outcome;
        if (auto outcome = stages.reserveDownloadSpace (job, tempFolder, tempFile); ! outcome.wentThrough())
            return outcome;
    }
    if (auto failure = stages.getSpace().installSpaceError (job, tempFolder); failure.isNotEmpty())
        return StepOutcome::fail (failure);

    stages.enterStage (job, JobStatus::Downloading);
    if (! job.useTorrent)
        return stages.fetchOverHttp (job, job.url, tempFile);
    auto outcome = fetchOverTorrent (job, tempFolder, tempFile);
    if (outcome.wentThrough())
        archive = job.archive;
    return outcome;
}

StepOutcome SoundBankPipeline::fetchTorrentFile (Job& job, const juce::File& torrentFile)
{
    // The stage's progress is the transfer's: the small .torrent before it would fill the bar only
    // for the transfer to start it again from nothing.
    std::atomic<double> torrentFileProgress{ 0.0 };
    const auto link = productObject::linkWithoutQuery (job.url);
    try
    {
        transfer::downloadToFile (job.url, torrentFile, job.state.stopFlag(), torrentFileProgress, job.speed,
                                  stages.getSettings().httpLogging);
    }
    catch (const std::exception& e)
    {
        torrentFile.deleteFile();
        return StepOutcome::fail (jobErrors::downloadFailed (link, errorText (e)));
    }
    if (job.stopRequested())
    {
        // A partial .torrent is of no use, even to a pause: it is fetched again when the job resumes.
        torrentFile.deleteFile();
        return stages.endStoppedStage (job, "User cancel torrent: " + link, {});
    }
    job.downloadSize = transfer::TorrentManager::getTorrentSize (torrentFile);
    if (job.downloadSize <= 0)
    {
        torrentFile.deleteFile();
        return StepOutcome::fail (jobErrors::notATorrentFile (torrentFile));
    }
    if (auto failure = stages.getSpace().temporarySpaceError (job, torrentFile); failure.isNotEmpty())
        return StepOutcome::fail (failure);
    return StepOutcome::through();
}

StepOutcome SoundBankPipeline::fetchOverTorrent (Job& job, const juce::File& tempFolder, const juce::File& torrentFile)
{
    const auto link = productObject::linkWithoutQuery (job.url);
    if (! torrentFile.existsAsFile())
        if (auto outcome = fetchTorrentFile (job, torrentFile); ! outcome.wentThrough())
            return outcome;

    // The transfer writes into a folder of the job's own: another product's torrent may name the
    // same files.
    const auto saveFolder = torrentFolder (tempFolder, job.productId);
    const auto discard = [&] { deleteTorrentDownload (tempFolder, job.productId, job.url); };
    if (saveFolder == juce::File() || ! platform::createPrivateFolder (saveFolder))
    {
        const auto reason = juce::String::fromUTF8 (std::strerror (errno));
        discard();
        return StepOutcome::fail (jobErrors::torrentingFailed (
            link, "Cannot create directory " + saveFolder.getFullPathName() + " (" + reason + ")"));
    }
    fetch.copyFromLocalSources (job, torrentFile, saveFolder);
    spdlog::info ("Torrenting {} to {}", link.toStdString(), path (saveFolder));
    juce::Array<juce::File> outputs;
    try
    {
        transfer::TorrentManager::downloadTorrent (torrentFile, saveFolder, outputs, job.state.stopFlag(), job.progress,
                                                   job.speed);
    }
    catch (const std::exception& e)
    {
        discard();
        return StepOutcome::fail (jobErrors::torrentingFailed (link, errorText (e)));
    }
    for (const auto& output : outputs)
    {
        // The transfer's files are kept, extracted and deleted only inside the job's folder: a
        // torrent whose names lead elsewhere is refused.
        if (! isTemporaryFile (output, saveFolder))
        {
            discard();
            return StepOutcome::fail (
                jobErrors::torrentingFailed (link, jobErrors::unsafeEntryName (output.getFullPathName())));
        }
    }
    if (job.stopRequested())
    {
        auto kept = outputs;
        kept.insert (0, torrentFile);
        return stages.endStoppedStage (job, "User cancel torrent: " + link, kept, discard);
    }
    // The .torrent stays with the transfer's files until the install has ended: a session cut
    // short before that finds both and carries the install on.
    job.archive = outputs.isEmpty() ? juce::File() : outputs.getFirst();
    return StepOutcome::through();
}

std::unique_lock<ExtractionSlot> SoundBankPipeline::waitForExtractionSlot (Job& job, const juce::File& archive,
                                                                           const juce::File& staging,
                                                                           bool alreadyExtracted)
{
    std::unique_lock<ExtractionSlot> extracting (slot, std::try_to_lock);
    while (! extracting.owns_lock())
    {
        job.state.enterStage (JobStatus::QueuingForHD);
        job.progress = 0.0;
        job.speed = 0.0;
        if (job.stopRequested())
        {
            if (alreadyExtracted)
            {
                job.state.enterStage (JobStatus::CheckingIntegrity);
                stages.endStoppedStage (job, {}, { archive, staging },
                                        [&] { discardStaged (job, archive, staging, stages.jobTemporaryFolder()); });
            }
            else
            {
                stages.endStoppedStage (job, "User canceled extract: " + archive.getFullPathName(), { archive },
                                        [&] { discardDownload (job, archive, stages.jobTemporaryFolder()); });
            }
            return extracting;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (queuePollMs));
        extracting.try_lock();
    }
    return extracting;
}

StepOutcome SoundBankPipeline::extractToStaging (Job& job, const juce::File& archive, const juce::File& staging,
                                                 transfer::StreamedDigests& digests)
{
    stages.enterStage (job, JobStatus::Extracting);
    removeStagingFolder (staging); // what an earlier run of this job left
    try
    {
        ensureWritableDirectory (staging);
    }
    catch (const std::exception& e)
    {
        discardDownload (job, archive, stages.jobTemporaryFolder());
        return StepOutcome::fail (jobErrors::extractionFailed (errorText (e)));
    }

    spdlog::info ("Extracting {} to {}", path (archive), path (staging));
    try
    {
        // What the headers say the archive unpacks to must fit what the product declares and the
        // free space, or nothing of it is written. (A stopped job ends below, as it is.)
        const auto unpacked = job.stopRequested() ? 0 : transfer::getRarUnpackedSize (archive);
        auto refusal = unpacked > largestUnpackedSize (job.archiveInstallSize)
                           ? jobErrors::unpacksToMoreThanDeclared (archive, unpacked, job.archiveInstallSize)
                           : juce::String();
        if (const auto free = stages.getSpace().bytesFreeAt (staging); refusal.isEmpty() && unpacked > free)
            refusal = jobErrors::notEnoughInstallSpace (job.installFolder, 0, unpacked, free, false);
        if (refusal.isNotEmpty())
        {
            discardStaged (job, archive, staging, stages.jobTemporaryFolder());
            return StepOutcome::fail (refusal);
        }
        transfer::extractRar (archive, staging, job.state.stopFlag(), job.progress, job.speed, &digests);
    }
    catch (const std::exception& e)
    {
        // The destination the user knows is the install folder: the staging folder is an inner detail.
        auto text = errorText (e).replace (staging.getFullPathName(),
                                           staging.getParentDirectory().getParentDirectory().getFullPathName());
        if (ranOutOfSpace (archive, staging, stages.getSpace().bytesFreeAt (staging)))
            text << " (No space left on device)";
        discardStaged (job, archive, staging, stages.jobTemporaryFolder());
        return StepOutcome::fail (jobErrors::extractionFailed (text));
    }
    if (job.stopRequested())
    {
        removeStagingFolder (staging);
        return stages.endStoppedStage (job, "User canceled extract: " + archive.getFullPathName(), { archive },
                                       [&] { discardDownload (job, archive, stages.jobTemporaryFolder()); });
    }
    // The archive stays until the containers are in place: a session cut short before that starts
    // again from it.
    job.downloadSize = 0;
    return StepOutcome::through();
}

StepOutcome SoundBankPipeline::checkAndMoveIntoPlace (Job& job, const juce::File& archive, const juce::File& staging,
                                                      const juce::StringArray& names,
                                                      const juce::Array<juce::File>& olderVersion,
                                                      const transfer::StreamedDigests& digests)
{
    stages.enterStage (job, JobStatus::CheckingIntegrity);
    const auto outcome = checkStaged (job, staging, names, digests);
    if (outcome.failed())
    {
        discardStaged (job, archive, staging, stages.jobTemporaryFolder());
        return outcome;
    }
    if (outcome.wasStopped())
        return stages.endStoppedStage (job, outcome.text, { archive, staging },
                                       [&] { discardStaged (job, archive, staging, stages.jobTemporaryFolder()); });
    auto moved = moveStagedIntoPlace (names, staging, job.installFolder, olderVersion);
    removeStagingFolder (staging);
    if (moved.wentThrough())
    {
        const auto kept =
            fetch.keepOrDelete (job, archive, job.useTorrent ? archive.getFileName() : downloadName (job.url));
        if (job.useTorrent && kept != juce::File())
            seedKeptArchive (productTempFile (stages.jobTemporaryFolder(), job.productId, job.url), kept);
    }
    // What the keep-archives folder did not take goes, with the transfer's own leftovers.
    discardDownload (job, archive, stages.jobTemporaryFolder());
    return moved;
}

StepOutcome SoundBankPipeline::checkStaged (Job& job, const juce::File& staging, const juce::StringArray& names,
                                            const transfer::StreamedDigests& digests)
{
    juce::StringArray missing;
    for (const auto& name : names)
    {
        if (job.stopRequested())
            return StepOutcome::stop ("User canceled integrity check: " + job.installFolder.getFullPathName());
        if (! stagedContainer (staging, name).existsAsFile())
            missing.add (jobErrors::missingContainer (name));
    }
    if (! missing.isEmpty())
        return StepOutcome::fail (missing.joinIntoString ("\n"));

    juce::StringArray damaged;
    for (const auto& name : names)
    {
        const auto file = stagedContainer (staging, name);
        // Messages name the file where it is being installed: the staging folder is an inner detail.
        auto destination = safeChild (job.installFolder, name);
        if (destination == juce::File())
            destination = file;
        if (stages.checkContainer (job, file, destination, damaged, digests.find (file))
            == transfer::IntegrityOutcome::stopped)
            return StepOutcome::stop ("User canceled integrity check: " + destination.getFullPathName());
    }
    return JobStages::checksEnded (job, damaged);
}
} // namespace varno::products
