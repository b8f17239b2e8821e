#include "base/ChildPath.h"
#include "installed/SoundBankLibrary.h"
#include "products/DiskSpace.h"
#include "products/JobFiles.h"
#include "products/ProductObject.h"
#include "products/ProductOperations.h"
#include "products/StagingFolders.h"
#include "transfer/DescribeSize.h"
#include "transfer/HttpDownloader.h"
#include "transfer/IntegrityCheck.h"
#include "transfer/RarExtraction.h"
#include "transfer/TorrentManager.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace varno::products
{
namespace
{
std::string utf8 (const juce::String& text)
{
    return text.toStdString();
}

std::string path (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

juce::String format (const char* pattern, std::initializer_list<juce::String> arguments)
{
    juce::String result;
    auto argument = arguments.begin();
    for (auto* p = pattern; *p != 0; ++p)
    {
        if (p[0] == '{' && p[1] == '}' && argument != arguments.end())
        {
            result << *argument++;
            ++p;
        }
        else
        {
            result << juce::String::charToString (static_cast<juce::juce_wchar> (static_cast<unsigned char> (*p)));
        }
    }
    return result;
}

/** A container of the job inside its staging folder; an empty File for a name that could reach
    outside it (such a file never exists). */
juce::File stagedContainer (const juce::File& staging, const juce::String& name)
{
    return name.containsAnyOf ("/\\") ? juce::File() : childPath (staging, name).value_or (juce::File());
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

/** The archive and the staging folder of a job that ended: neither is needed any more. */
void discardStaged (const juce::File& archive, const juce::File& staging)
{
    removeStagingFolder (staging);
    archive.deleteFile();
}

/** Moves every checked container from the staging folder into the install folder, each by one
    rename that replaces an older version of the same name at once, then deletes the older
    version's containers that lay elsewhere. Returns the error text, empty on success. */
juce::String moveStagedIntoPlace (const juce::StringArray& names, const juce::File& staging,
                                  const juce::File& installFolder, const juce::Array<juce::File>& olderVersion)
{
    juce::Array<juce::File> placed;
    for (const auto& name : names)
    {
        const auto from = stagedContainer (staging, name);
        const auto to = childPath (installFolder, name).value_or (juce::File());
        if (::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) != 0)
            return format ("Cannot move {} to {} ({})", { from.getFullPathName(), to.getFullPathName(),
                                                          juce::String::fromUTF8 (std::strerror (errno)) });
        placed.add (to);
    }
    for (const auto& old : olderVersion)
        if (! placed.contains (old))
            old.deleteFile();
    return {};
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

juce::String ProductOperations::runSoundBankJob (Job& job)
{
    // The new version goes where an older one is installed; a resumed job keeps the folder it
    // chose at its first run.
    const auto olderVersion = installedBank (job);
    if (job.installFolder == juce::File())
    {
        job.replacesInstalled = olderVersion.installed;
        job.installFolder = olderVersion.installed && ! olderVersion.paths.isEmpty()
                                ? olderVersion.paths.getFirst().getParentDirectory()
                                : settings.getInstallFolder();
    }
    const auto installFolder = job.installFolder;
    const auto tempFolder = jobTemporaryFolder();
    // A library folder whose drive is not there is neither created nor written to.
    if (const auto offline = installed::offlineFolderError (installFolder); offline.isNotEmpty())
        return offline;
    try
    {
        ensureWritableDirectory (installFolder);
        ensureWritableDirectory (tempFolder);
    }
    catch (const std::exception& e)
    {
        return juce::String::fromUTF8 (e.what());
    }

    // An installed bank whose containers all have patches is updated by them; when that fails the
    // job carries on with the full archive.
    if (! job.patchesFailed && (job.status <= static_cast<int> (JobStatus::Downloading) || job.updatingByPatches))
        if (auto result = updateByPatches (job, olderVersion, tempFolder); result.has_value())
            return *result;

    // The archive: what the HTTP download writes, or what an earlier torrent transfer produced.
    auto archive = job.archive != juce::File() ? job.archive : productTempFile (tempFolder, job.productId, job.url);
    if (job.status <= static_cast<int> (JobStatus::Downloading))
        if (auto failure = downloadSoundBank (job, tempFolder, archive); failure.isNotEmpty() || job.stopRequested)
            return failure;

    const auto staging = stagingFolderOf (installFolder, job.productId);
    // The listed containers are digested as the extraction writes them, so that the check reads
    // none of them again; a job that resumes at its check has no such digests and reads them.
    juce::Array<juce::File> containers;
    for (const auto& name : job.files)
        if (const auto file = stagedContainer (staging, name); file != juce::File())
            containers.add (file);
    transfer::StreamedDigests digests (containers);
    const bool alreadyExtracted = job.getStatus() == JobStatus::CheckingIntegrity;
    auto slot = waitForExtractionSlot (job, archive, staging, alreadyExtracted);
    if (! slot.owns_lock())
        return {};
    // The install folder holds no container of this job (and an older version stays as it is)
    // until every container has passed its check.
    if (! alreadyExtracted)
        if (auto failure = extractToStaging (job, archive, staging, digests); failure.isNotEmpty() || job.stopRequested)
            return failure;
    slot.unlock();
    return checkAndMoveIntoPlace (job, archive, staging, olderVersion.paths, digests);
}

juce::String ProductOperations::downloadSoundBank (Job& job, const juce::File& tempFolder, juce::File& archive)
{
    const auto tempFile = productTempFile (tempFolder, job.productId, job.url);
    // Space for the download (a torrent's size is known once its .torrent is there), then for the
    // installed files.
    if (! job.useTorrent)
        if (auto failure = reserveDownloadSpace (job, tempFolder, tempFile); failure.isNotEmpty())
            return failure;
    if (auto failure = installSpaceError (job, tempFolder); failure.isNotEmpty())
        return failure;

    enterStage (job, JobStatus::Downloading);
    if (! job.useTorrent)
        return fetchOverHttp (job, tempFile);
    auto failure = fetchOverTorrent (job, tempFolder, tempFile);
    if (failure.isEmpty() && ! job.stopRequested)
        archive = job.archive;
    return failure;
}

juce::String ProductOperations::installSpaceError (const Job& job, const juce::File& tempFolder)
{
    if (availableInstallSpace() > 0)
        return {};
    const auto& installFolder = job.installFolder;
    if (onSameVolume (tempFolder, installFolder))
        return format ("Not enough space at {} required: {} + {} available: {}",
                       { installFolder.getFullPathName(), transfer::describeSize (job.downloadSize),
                         transfer::describeSize (job.installSize), transfer::describeSize (availableInstallSpace()) });
    return format ("Not enough space at {} required: {} available: {}",
                   { installFolder.getFullPathName(), transfer::describeSize (job.installSize),
                     transfer::describeSize (availableInstallSpace()) });
}

juce::String ProductOperations::fetchTorrentFile (Job& job, const juce::File& torrentFile)
{
    const auto link = productObject::linkWithoutQuery (job.url);
    // The stage's progress is the transfer's: the small .torrent before it would fill the bar only
    // for the transfer to start it again from nothing.
    std::atomic<double> torrentFileProgress{ 0.0 };
    try
    {
        transfer::downloadToFile (job.url, torrentFile, job.stopRequested, torrentFileProgress, job.speed,
                                  settings.httpLogging);
    }
    catch (const std::exception& e)
    {
        torrentFile.deleteFile();
        return format ("Error while downloading {}: {}", { link, juce::String::fromUTF8 (e.what()) });
    }
    if (job.stopRequested)
    {
        // A partial .torrent is of no use, even to a pause: it is fetched again when the job resumes.
        torrentFile.deleteFile();
        endStoppedStage (job, "User cancel torrent: " + link, {});
        return {};
    }
    job.downloadSize = transfer::TorrentManager::getTorrentSize (torrentFile);
    if (job.downloadSize <= 0)
    {
        torrentFile.deleteFile();
        return format ("Error while checking torrent download size {}: {}",
                       { torrentFile.getFullPathName(), "not a torrent file" });
    }
    return tempSpaceError (job, torrentFile);
}

juce::String ProductOperations::fetchOverTorrent (Job& job, const juce::File& tempFolder, const juce::File& torrentFile)
{
    const auto link = productObject::linkWithoutQuery (job.url);
    if (! torrentFile.existsAsFile())
        if (auto failure = fetchTorrentFile (job, torrentFile); failure.isNotEmpty() || job.stopRequested)
            return failure;

    spdlog::info ("Torrenting {} to {}", utf8 (link), path (torrentFile));
    juce::Array<juce::File> outputs;
    try
    {
        transfer::TorrentManager::downloadTorrent (torrentFile, tempFolder, outputs, job.stopRequested, job.progress,
                                                   job.speed);
    }
    catch (const std::exception& e)
    {
        deleteTorrentFiles (torrentFile, outputs, tempFolder);
        return format ("Error while torrenting {}: {}", { link, juce::String::fromUTF8 (e.what()) });
    }
    for (const auto& output : outputs)
    {
        // The transfer's files are kept, extracted and deleted only inside the temporary folder: a
        // torrent whose names lead elsewhere is refused.
        if (! isTemporaryFile (output, tempFolder))
        {
            deleteTorrentFiles (torrentFile, outputs, tempFolder);
            return format ("Error while torrenting {}: Unsafe entry name: {}", { link, output.getFullPathName() });
        }
    }
    if (job.stopRequested)
    {
        auto kept = outputs;
        kept.insert (0, torrentFile);
        endStoppedStage (job, "User cancel torrent: " + link, kept,
                         [&] { deleteTorrentFiles (torrentFile, outputs, tempFolder); });
        return {};
    }
    torrentFile.deleteFile();
    job.archive = outputs.isEmpty() ? juce::File() : outputs.getFirst();
    return {};
}

std::unique_lock<std::mutex> ProductOperations::waitForExtractionSlot (Job& job, const juce::File& archive,
                                                                       const juce::File& staging, bool alreadyExtracted)
{
    std::unique_lock<std::mutex> slot (table.hdLock, std::try_to_lock);
    while (! slot.owns_lock())
    {
        job.setStatus (JobStatus::QueuingForHD);
        job.progress = 0.0;
        job.speed = 0.0;
        if (job.stopRequested)
        {
            if (alreadyExtracted)
            {
                job.setStatus (JobStatus::CheckingIntegrity);
                endStoppedStage (job, {}, { archive, staging }, [&] { discardStaged (archive, staging); });
            }
            else
            {
                endStoppedStage (job, "User canceled extract: " + archive.getFullPathName(), { archive });
            }
            return slot;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (queuePollMs));
        slot.try_lock();
    }
    return slot;
}

juce::String ProductOperations::checkAndMoveIntoPlace (Job& job, const juce::File& archive, const juce::File& staging,
                                                       const juce::Array<juce::File>& olderVersion,
                                                       const transfer::StreamedDigests& digests)
{
    enterStage (job, JobStatus::CheckingIntegrity);
    const auto failure = checkStaged (job, job.installFolder, staging, digests);
    if (failure.isNotEmpty())
    {
        discardStaged (archive, staging);
        return failure;
    }
    if (job.stopRequested)
    {
        endStoppedStage (job, {}, { archive, staging }, [&] { discardStaged (archive, staging); });
        return {};
    }
    auto result = moveStagedIntoPlace (job.files, staging, job.installFolder, olderVersion);
    discardStaged (archive, staging);
    return result;
}

void ProductOperations::enterStage (Job& job, JobStatus stage)
{
    job.setStatus (stage);
    job.progress = 0.0;
    job.speed = 0.0;
    if (hooks.enteringStage)
        hooks.enteringStage (job);
}

juce::String ProductOperations::extractToStaging (Job& job, const juce::File& archive, const juce::File& staging,
                                                  transfer::StreamedDigests& digests)
{
    enterStage (job, JobStatus::Extracting);
    removeStagingFolder (staging); // what an earlier run of this job left
    try
    {
        ensureWritableDirectory (staging);
    }
    catch (const std::exception& e)
    {
        archive.deleteFile();
        return format ("Error while extracting: {}", { juce::String::fromUTF8 (e.what()) });
    }

    spdlog::info ("Extracting {} to {}", path (archive), path (staging));
    try
    {
        transfer::extractRar (archive, staging, job.stopRequested, job.progress, job.speed, &digests);
    }
    catch (const std::exception& e)
    {
        // The destination the user knows is the install folder: the staging folder is an inner detail.
        auto text = juce::String::fromUTF8 (e.what()).replace (
            staging.getFullPathName(), staging.getParentDirectory().getParentDirectory().getFullPathName());
        if (ranOutOfSpace (archive, staging, hooks.bytesFreeOnVolume (staging)))
            text << " (No space left on device)";
        discardStaged (archive, staging);
        return format ("Error while extracting: {}", { text });
    }
    if (job.stopRequested)
    {
        removeStagingFolder (staging);
        endStoppedStage (job, "User canceled extract: " + archive.getFullPathName(), { archive });
        return {};
    }
    // The archive stays until the containers are in place: a session cut short before that starts
    // again from it.
    job.downloadSize = 0;
    return {};
}

juce::String ProductOperations::checkStaged (Job& job, const juce::File& installFolder, const juce::File& staging,
                                             const transfer::StreamedDigests& digests)
{
    juce::StringArray missing;
    for (const auto& name : job.files)
        if (! stagedContainer (staging, name).existsAsFile())
            missing.add ("Error while extracting: Missing file: " + name);
    if (! missing.isEmpty())
        return missing.joinIntoString ("\n");

    juce::String result;
    for (const auto& name : job.files)
    {
        const auto file = stagedContainer (staging, name);
        // Messages name the file where it is being installed: the staging folder is an inner detail.
        const auto destination = childPath (installFolder, name).value_or (file);
        spdlog::info ("Checking {} integrity", path (destination));
        const bool intact =
            transfer::checkContainerIntegrity (file, job.stopRequested, job.progress, job.speed, digests.find (file));
        if (job.stopRequested)
        {
            if (! table.shuttingDown && ! job.paused)
                spdlog::info ("User canceled integrity check: {}", path (destination));
            return {};
        }
        if (! intact)
            result << (result.isEmpty() ? "" : "\n") << "Integrity Error file: " << destination.getFullPathName();
    }
    return result;
}

} // namespace varno::products
