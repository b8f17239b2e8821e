#include "installed/SoundBankLibrary.h"
#include "products/DiskSpace.h"
#include "products/JobFiles.h"
#include "products/ProductObject.h"
#include "products/ProductOperations.h"
#include "transfer/DescribeSize.h"
#include "transfer/HttpDownloader.h"
#include "transfer/IntegrityCheck.h"
#include "transfer/RarExtraction.h"
#include "transfer/TorrentManager.h"

#include <spdlog/spdlog.h>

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

/** How often a job waiting for the extraction slot tries again. */
constexpr int queuePollMs = 100;

/** The files of a finished or failed torrent transfer go; the torrent's own folder too when the
    transfer made one inside the temporary folder. */
void deleteTorrentFiles (const juce::File& torrentFile, const juce::Array<juce::File>& outputs,
                         const juce::File& temporaryFolder)
{
    torrentFile.deleteFile();
    for (const auto& file : outputs)
    {
        file.deleteFile();
        for (auto folder = file.getParentDirectory(); folder.isAChildOf (temporaryFolder);
             folder = folder.getParentDirectory())
            if (! folder.deleteFile()) // only empty folders go
                break;
    }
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
    // A job resumed after its extraction began has already removed the old version: it keeps the
    // folder it chose at its first run.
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
    const auto tempFile = productTempFile (tempFolder, url);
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

        job.setStatus (JobStatus::Downloading);
        job.speed = 0.0;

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

    // 8. Extraction.
    if (! alreadyExtracted)
    {
        job.setStatus (JobStatus::Extracting);
        job.progress = 0.0;
        job.speed = 0.0;
        if (product.installed)
            for (const auto& old : product.paths)
                old.deleteFile();

        spdlog::info ("Extracting {} to {}", path (archive), path (installFolder));
        try
        {
            transfer::extractRar (archive, installFolder, job.stopRequested, job.progress, job.speed);
        }
        catch (const std::exception& e)
        {
            archive.deleteFile();
            return format ("Error while extracting: {}", { juce::String::fromUTF8 (e.what()) });
        }
        if (job.stopRequested)
        {
            deleteInstalledFiles (installFolder, job.files);
            if (! table.shuttingDown && ! job.paused)
                spdlog::info ("User canceled extract: {}", path (archive));
            if (job.paused)
                job.tempFiles.add (archive);
            else
                archive.deleteFile();
            return {};
        }
        job.downloadSize = 0;
        archive.deleteFile();
    }
    slot.unlock();

    // 10. Every listed container must be there and match its digest.
    job.setStatus (JobStatus::CheckingIntegrity);
    job.progress = 0.0;
    job.speed = 0.0;

    juce::StringArray missing;
    for (const auto& name : job.files)
        if (! safeChild (installFolder, name).existsAsFile())
            missing.add ("Error while extracting: Missing file: " + name);
    if (! missing.isEmpty())
    {
        deleteInstalledFiles (installFolder, job.files);
        return missing.joinIntoString ("\n");
    }

    juce::String result;
    for (const auto& name : job.files)
    {
        const auto file = safeChild (installFolder, name);
        spdlog::info ("Checking {} integrity", path (file));
        const bool intact = transfer::checkContainerIntegrity (file, job.stopRequested, job.progress, job.speed);
        if (job.stopRequested)
        {
            if (! table.shuttingDown && ! job.paused)
                spdlog::info ("User canceled integrity check: {}", path (file));
            return {};
        }
        if (! intact)
            result << (result.isEmpty() ? "" : "\n") << "Integrity Error file: " << file.getFullPathName();
    }
    if (result.isNotEmpty())
        deleteInstalledFiles (installFolder, job.files);
    return result;
}
} // namespace varno::products
