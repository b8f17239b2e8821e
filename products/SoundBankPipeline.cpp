#include "products/SoundBankPipeline.h"

#include "base/ChildPath.h"
#include "installed/SoundBankLibrary.h"
#include "products/DiskSpace.h"
#include "products/JobErrors.h"
#include "products/JobFiles.h"
#include "products/PatchUpdatePipeline.h"
#include "products/ProductObject.h"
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

/** The archive and the staging folder of a job that ended: neither is needed any more. */
void discardStaged (const juce::File& archive, const juce::File& staging)
{
    removeStagingFolder (staging);
    archive.deleteFile();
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
        if (::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) != 0)
            return StepOutcome::fail (jobErrors::cannotMove (from, to, juce::String::fromUTF8 (std::strerror (errno))));
        placed.insert (to.getFullPathName());
    }
    for (const auto& old : olderVersion)
        if (placed.count (old.getFullPathName()) == 0)
            old.deleteFile();
    return StepOutcome::through();
}

/** How often a job waiting for the extraction slot tries again. */
constexpr int queuePollMs = 100;

/** The files of a finished or failed torrent transfer go; the torrent's own folder too when the
    transfer made one inside the temporary folder. Nothing outside that folder is ever deleted. */
void deleteTorrentFiles (const juce::File& torrentFile, const juce::Array<juce::File>& outputs,
                         const juce::File& temporaryFolder)
{
    auto files = outputs;
    files.insert (0, torrentFile);
    deleteTemporaryFiles (files, temporaryFolder);
}
} // namespace

SoundBankPipeline::SoundBankPipeline (JobStages& jobStages, ExtractionSlot& extractionSlot,
                                      PatchUpdatePipeline& patchUpdate)
    : stages (jobStages), slot (extractionSlot), patches (patchUpdate)
{}

StepOutcome SoundBankPipeline::run (Job& job)
{
    // The new version goes where an older one is installed; a resumed job keeps the folder it
    // chose at its first run.
    const auto olderVersion = stages.installedBank (job);
    if (job.installFolder == juce::File())
    {
        job.replacesInstalled = olderVersion.installed;
        job.installFolder = olderVersion.installed && ! olderVersion.paths.isEmpty()
                                ? olderVersion.paths.getFirst().getParentDirectory()
                                : stages.getSettings().getInstallFolder();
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

    // An installed bank whose containers all have patches is updated by them; when that fails the
    // job carries on with the full archive.
    const auto route = job.state.getRoute();
    if (route == InstallRoute::byPatches
        || (route == InstallRoute::undecided && job.getStatus() <= JobStatus::Downloading))
        if (auto outcome = patches.run (job, olderVersion, tempFolder); outcome.has_value())
            return *outcome;

    // The archive: what the HTTP download writes, or what an earlier torrent transfer produced.
    if (job.getStatus() <= JobStatus::Downloading)
        chooseTransport (job);
    auto archive = job.archive != juce::File() ? job.archive : productTempFile (tempFolder, job.productId, job.url);
    if (job.getStatus() <= JobStatus::Downloading)
        if (auto outcome = downloadSoundBank (job, tempFolder, archive); ! outcome.wentThrough())
            return outcome;

    const auto staging = stagingFolderOf (installFolder, job.productId);
    // The listed containers are digested as the extraction writes them, so that the check reads
    // none of them again; a job that resumes at its check has no such digests and reads them.
    juce::Array<juce::File> containers;
    for (const auto& name : job.files)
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
    return checkAndMoveIntoPlace (job, archive, staging, olderVersion.paths, digests);
}

void SoundBankPipeline::chooseTransport (Job& job) const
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
}

StepOutcome SoundBankPipeline::downloadSoundBank (Job& job, const juce::File& tempFolder, juce::File& archive)
{
    const auto tempFile = productTempFile (tempFolder, job.productId, job.url);
    // Space for the download (a torrent's size is known once its .torrent is there), then for the
    // installed files.
    if (! job.useTorrent)
        if (auto outcome = stages.reserveDownloadSpace (job, tempFolder, tempFile); ! outcome.wentThrough())
            return outcome;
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

    spdlog::info ("Torrenting {} to {}", link.toStdString(), path (torrentFile));
    juce::Array<juce::File> outputs;
    try
    {
        transfer::TorrentManager::downloadTorrent (torrentFile, tempFolder, outputs, job.state.stopFlag(), job.progress,
                                                   job.speed);
    }
    catch (const std::exception& e)
    {
        deleteTorrentFiles (torrentFile, outputs, tempFolder);
        return StepOutcome::fail (jobErrors::torrentingFailed (link, errorText (e)));
    }
    for (const auto& output : outputs)
    {
        // The transfer's files are kept, extracted and deleted only inside the temporary folder: a
        // torrent whose names lead elsewhere is refused.
        if (! isTemporaryFile (output, tempFolder))
        {
            deleteTorrentFiles (torrentFile, outputs, tempFolder);
            return StepOutcome::fail (
                jobErrors::torrentingFailed (link, jobErrors::unsafeEntryName (output.getFullPathName())));
        }
    }
    if (job.stopRequested())
    {
        auto kept = outputs;
        kept.insert (0, torrentFile);
        return stages.endStoppedStage (job, "User cancel torrent: " + link, kept,
                                       [&] { deleteTorrentFiles (torrentFile, outputs, tempFolder); });
    }
    torrentFile.deleteFile();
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
                stages.endStoppedStage (job, {}, { archive, staging }, [&] { discardStaged (archive, staging); });
            }
            else
            {
                stages.endStoppedStage (job, "User canceled extract: " + archive.getFullPathName(), { archive });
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
        archive.deleteFile();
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
            discardStaged (archive, staging);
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
        discardStaged (archive, staging);
        return StepOutcome::fail (jobErrors::extractionFailed (text));
    }
    if (job.stopRequested())
    {
        removeStagingFolder (staging);
        return stages.endStoppedStage (job, "User canceled extract: " + archive.getFullPathName(), { archive });
    }
    // The archive stays until the containers are in place: a session cut short before that starts
    // again from it.
    job.downloadSize = 0;
    return StepOutcome::through();
}

StepOutcome SoundBankPipeline::checkAndMoveIntoPlace (Job& job, const juce::File& archive, const juce::File& staging,
                                                      const juce::Array<juce::File>& olderVersion,
                                                      const transfer::StreamedDigests& digests)
{
    stages.enterStage (job, JobStatus::CheckingIntegrity);
    const auto outcome = checkStaged (job, staging, digests);
    if (outcome.failed())
    {
        discardStaged (archive, staging);
        return outcome;
    }
    if (outcome.wasStopped())
        return stages.endStoppedStage (job, outcome.text, { archive, staging },
                                       [&] { discardStaged (archive, staging); });
    auto moved = moveStagedIntoPlace (job.files, staging, job.installFolder, olderVersion);
    discardStaged (archive, staging);
    return moved;
}

StepOutcome SoundBankPipeline::checkStaged (Job& job, const juce::File& staging,
                                            const transfer::StreamedDigests& digests)
{
    juce::StringArray missing;
    for (const auto& name : job.files)
    {
        if (job.stopRequested())
            return StepOutcome::stop ("User canceled integrity check: " + job.installFolder.getFullPathName());
        if (! stagedContainer (staging, name).existsAsFile())
            missing.add (jobErrors::missingContainer (name));
    }
    if (! missing.isEmpty())
        return StepOutcome::fail (missing.joinIntoString ("\n"));

    juce::StringArray damaged;
    for (const auto& name : job.files)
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
