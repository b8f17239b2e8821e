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
    const bool httpLogging = settings.httpLogging;
    const juce::URL& url = job.url;
    const auto link = productObject::linkWithoutQuery (url);

    // 1. Where is an older version installed? The new one goes where the old one is.
    std::vector<SoundBankProduct> products (1);
    auto& product = products.front();
    product.productId = job.productId;
    product.name = job.name;
    product.files = job.files;
    installed::SoundBankLibrary (settings.getInstallFolder()).scanSoundBanks (products, false);
    // A resumed job keeps the folder it chose at its first run.
    if (job.installFolder == juce::File())
        job.installFolder = product.installed && ! product.paths.isEmpty()
                                ? product.paths.getFirst().getParentDirectory()
                                : settings.getInstallFolder();
    const auto installFolder = job.installFolder;

    // 2. Both folders must be writable.
    const auto tempFolder = settings.getTmpFolder (false).getChildFile (tmpSubFolderName);
    try
    {
        ensureWritableDirectory (installFolder);
        ensureWritableDirectory (tempFolder);
    }
    catch (const std::exception& e)
    {
        return juce::String::fromUTF8 (e.what());
    }

    // 3. The archive: what the HTTP download writes, or what an earlier torrent transfer produced.
    const auto tempFile = productTempFile (tempFolder, job.productId, url);
    auto archive = job.archive != juce::File() ? job.archive : tempFile;

    if (job.status <= static_cast<int> (JobStatus::Downloading))
    {
        // 5. Space for the download. A resumed download reserves only what it still has to fetch.
        if (! job.useTorrent)
        {
            juce::int64 length = 0;
            try
            {
                length = transfer::getContentLength (url, httpLogging);
            }
            catch (const std::exception& e)
            {
                return format ("Error while checking download size {}: {}", { link, juce::String::fromUTF8 (e.what()) });
            }
            const auto alreadyThere = tempFile.existsAsFile() ? tempFile.getSize() : 0;
            job.downloadSize = std::max<juce::int64> (0, length - alreadyThere);

            if (! tempFolder.isDirectory() || ! tempFolder.hasWriteAccess())
                return format ("Cannot write temporary file {}", { tempFile.getFullPathName() });
            if (availableTempSpace() <= 0)
                return format ("Not enough space for the temporary file {} required: {} available: {}",
                               { tempFile.getFullPathName(), transfer::describeSize (job.downloadSize),
                                 transfer::describeSize (availableTempSpace()) });
        }

        // 6. Space for the installed files, then the download itself.
        if (availableInstallSpace() <= 0)
        {
            if (onSameVolume (tempFolder, installFolder))
                return format ("Not enough space at {} required: {} + {} available: {}",
                               { installFolder.getFullPathName(), transfer::describeSize (job.downloadSize),
                                 transfer::describeSize (job.installSize),
                                 transfer::describeSize (availableInstallSpace()) });
            return format ("Not enough space at {} required: {} available: {}",
                           { installFolder.getFullPathName(), transfer::describeSize (job.installSize),
                             transfer::describeSize (availableInstallSpace()) });
        }

        enterStage (job, JobStatus::Downloading);

        if (job.useTorrent)
        {
            const auto& torrentFile = tempFile;
            if (! torrentFile.existsAsFile())
            {
                try
                {
                    transfer::downloadToFile (url, torrentFile, job.stopRequested, job.progress, job.speed,
                                              httpLogging);
                }
                catch (const std::exception& e)
                {
                    torrentFile.deleteFile();
                    return format ("Error while downloading {}: {}", { link, juce::String::fromUTF8 (e.what()) });
                }
                if (job.stopRequested)
                {
                    // A partial .torrent is of no use: fetch it again when the job resumes.
                    torrentFile.deleteFile();
                    if (! table.shuttingDown && ! job.paused)
                        spdlog::info ("User cancel torrent: {}", utf8 (link));
                    return {};
                }
                job.downloadSize = transfer::TorrentManager::getTorrentSize (torrentFile);
                if (job.downloadSize <= 0)
                {
                    torrentFile.deleteFile();
                    return format ("Error while checking torrent download size {}: {}",
                                   { torrentFile.getFullPathName(), "not a torrent file" });
                }
                if (availableTempSpace() <= 0)
                    return format ("Not enough space for the temporary file {} required: {} available: {}",
                                   { torrentFile.getFullPathName(), transfer::describeSize (job.downloadSize),
                                     transfer::describeSize (availableTempSpace()) });
            }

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
                // The transfer's files are kept, extracted and deleted only inside the temporary
                // folder: a torrent whose names lead elsewhere is refused.
                if (! isTemporaryFile (output, tempFolder))
                {
                    deleteTorrentFiles (torrentFile, outputs, tempFolder);
                    return format ("Error while torrenting {}: Unsafe entry name: {}", { link, output.getFullPathName() });
                }
            }
            if (job.stopRequested)
            {
                if (! table.shuttingDown && ! job.paused)
                    spdlog::info ("User cancel torrent: {}", utf8 (link));
                if (job.paused)
                {
                    job.tempFiles.add (torrentFile);
                    job.tempFiles.addArray (outputs);
                }
                else
                {
                    deleteTorrentFiles (torrentFile, outputs, tempFolder);
                }
                return {};
            }
            torrentFile.deleteFile();
            archive = outputs.isEmpty() ? juce::File() : outputs.getFirst();
            job.archive = archive;
        }
        else
        {
            spdlog::info ("Downloading {} to {}", utf8 (link), path (tempFile));
            try
            {
                transfer::downloadToFile (url, tempFile, job.stopRequested, job.progress, job.speed, httpLogging);
            }
            catch (const std::exception& e)
            {
                tempFile.deleteFile();
                return format ("Error while downloading {}: {}", { link, juce::String::fromUTF8 (e.what()) });
            }
            if (job.stopRequested)
            {
                if (! table.shuttingDown && ! job.paused)
                    spdlog::info ("User canceled download: {}", utf8 (link));
                if (job.paused)
                    job.tempFiles.add (tempFile);
                else
                    tempFile.deleteFile();
                return {};
            }
        }
    }

    // 7. One extraction at a time. A stop while queueing ends the wait.
    const auto staging = stagingFolderOf (installFolder, job.productId);
    const bool alreadyExtracted = job.getStatus() == JobStatus::CheckingIntegrity;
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
                keepOrDiscardStaged (job, archive, staging);
            }
            else
            {
                if (! table.shuttingDown && ! job.paused)
                    spdlog::info ("User canceled extract: {}", path (archive));
                if (job.paused)
                    job.tempFiles.add (archive);
                else
                    archive.deleteFile();
            }
            return {};
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (queuePollMs));
        slot.try_lock();
    }

    // 8. Extraction into the staging folder: the install folder holds no container of this job
    // (and an older version stays as it is) until every container has passed its check.
    if (! alreadyExtracted)
    {
        if (auto failure = extractToStaging (job, archive, staging); failure.isNotEmpty() || job.stopRequested)
            return failure;
    }
    slot.unlock();

    // 10. Every listed container must be there and match its digest, then all go into place.
    enterStage (job, JobStatus::CheckingIntegrity);
    if (auto failure = checkStaged (job, installFolder, staging); failure.isNotEmpty() || job.stopRequested)
    {
        if (failure.isNotEmpty())
            discardStaged (archive, staging);
        else
            keepOrDiscardStaged (job, archive, staging);
        return failure;
    }
    auto result = moveStagedIntoPlace (job.files, staging, installFolder, product.paths);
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

juce::String ProductOperations::extractToStaging (Job& job, const juce::File& archive, const juce::File& staging)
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
        transfer::extractRar (archive, staging, job.stopRequested, job.progress, job.speed);
    }
    catch (const std::exception& e)
    {
        // The destination the user knows is the install folder: the staging folder is an inner detail.
        auto text = juce::String::fromUTF8 (e.what()).replace (staging.getFullPathName(),
                                                               staging.getParentDirectory().getParentDirectory().getFullPathName());
        if (ranOutOfSpace (archive, staging, hooks.bytesFreeOnVolume (staging)))
            text << " (No space left on device)";
        discardStaged (archive, staging);
        return format ("Error while extracting: {}", { text });
    }
    if (job.stopRequested)
    {
        removeStagingFolder (staging);
        if (! table.shuttingDown && ! job.paused)
            spdlog::info ("User canceled extract: {}", path (archive));
        if (job.paused)
            job.tempFiles.add (archive);
        else
            archive.deleteFile();
        return {};
    }
    // The archive stays until the containers are in place: a session cut short before that starts
    // again from it.
    job.downloadSize = 0;
    return {};
}

juce::String ProductOperations::checkStaged (Job& job, const juce::File& installFolder, const juce::File& staging)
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
        const bool intact = transfer::checkContainerIntegrity (file, job.stopRequested, job.progress, job.speed);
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

void ProductOperations::keepOrDiscardStaged (Job& job, const juce::File& archive, const juce::File& staging)
{
    if (job.paused)
    {
        job.tempFiles.add (archive);
        job.tempFiles.add (staging);
    }
    else
    {
        discardStaged (archive, staging);
    }
}
} // namespace varno::products
