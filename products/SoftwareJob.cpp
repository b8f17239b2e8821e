#include "installed/Installers.h"
#include "installed/SoundBankLibrary.h"
#include "products/DiskSpace.h"
#include "products/JobFiles.h"
#include "products/ProductObject.h"
#include "products/ProductOperations.h"
#include "transfer/DescribeSize.h"
#include "transfer/HttpDownloader.h"
#include "transfer/IntegrityCheck.h"

#include <spdlog/spdlog.h>

namespace varno::products
{
namespace
{
/** The application's own product: its installer is started without waiting, then the application
    quits so that the installer can replace it. */
constexpr juce::int64 ownProductId = 320;

juce::String errorText (const std::exception& e)
{
    return juce::String::fromUTF8 (e.what());
}
} // namespace

juce::String ProductOperations::runSoftwareJob (Job& job)
{
    const bool httpLogging = settings.httpLogging;
    const auto link = productObject::linkWithoutQuery (job.url);
    const auto tempFolder = settings.getTmpFolder (false).getChildFile (tmpSubFolderName);
    auto installer = productTempFile (tempFolder, job.productId, job.url);
    try
    {
        ensureWritableDirectory (tempFolder);
    }
    catch (const std::exception& e)
    {
        return errorText (e);
    }

    if (job.getStatus() != JobStatus::Installing)
    {
        juce::int64 length = 0;
        try
        {
            length = transfer::getContentLength (job.url, httpLogging);
        }
        catch (const std::exception& e)
        {
            return "Error while checking download size " + link + ": " + errorText (e);
        }
        // A resumed download reserves only what it still has to fetch.
        const auto alreadyThere = installer.existsAsFile() ? installer.getSize() : 0;
        job.downloadSize = std::max<juce::int64> (0, length - alreadyThere);

        if (! tempFolder.isDirectory() || ! tempFolder.hasWriteAccess())
            return "Cannot write temporary file " + installer.getFullPathName();
        if (availableTempSpace() <= 0)
            return "Not enough space for the temporary file " + installer.getFullPathName() + " required: "
                   + transfer::describeSize (job.downloadSize)
                   + " available: " + transfer::describeSize (availableTempSpace());

        job.setStatus (JobStatus::Downloading);
        job.speed = 0.0;
        spdlog::info ("Downloading {} to {}", link.toStdString(), installer.getFullPathName().toStdString());
        try
        {
            transfer::downloadToFile (job.url, installer, job.stopRequested, job.progress, job.speed, httpLogging);
        }
        catch (const std::exception& e)
        {
            installer.deleteFile();
            return "Error while downloading " + link + ": " + errorText (e);
        }
        if (job.stopRequested)
        {
            if (! table.shuttingDown && ! job.paused)
                spdlog::info ("User cancel download: {}", link.toStdString());
            if (job.paused)
                job.tempFiles.add (installer);
            else
                installer.deleteFile();
            return {};
        }
    }

    job.setStatus (JobStatus::Installing);
    job.progress = 1.0;
    job.speed = 0.0;
    spdlog::info ("Installing {}", installer.getFullPathName().toStdString());
    try
    {
        // What was downloaded over a verified connection is the maker's installer: it must be
        // executable to run here.
        installer.setExecutePermission (true);
        const auto systemTemp = juce::File::getSpecialLocation (juce::File::tempDirectory);
        if (job.productId == ownProductId)
        {
            const auto moved = safeChild (systemTemp, downloadName (job.url));
            if (installer.moveFileTo (moved))
                installer = moved;
            installed::launchInstaller (installer);
            hooks.quitApplication();
        }
        else if (settings.getAutoInstall())
        {
            installed::runInstaller (installer, settings.getSilentInstall());
            installer.deleteFile();
            job.downloadSize = 0;
        }
        else
        {
            const auto moved = safeChild (systemTemp, downloadName (job.url));
            if (installer.moveFileTo (moved))
                hooks.revealToUser (moved);
            job.downloadSize = 0;
        }
    }
    catch (const std::exception& e)
    {
        installer.deleteFile();
        return "Error while installing " + installer.getFullPathName() + ": " + errorText (e);
    }
    return {};
}

juce::String ProductOperations::runCheckJob (Job& job)
{
    std::vector<SoundBankProduct> products (1);
    auto& product = products.front();
    product.productId = job.productId;
    product.name = job.name;
    product.files = job.files;
    installed::SoundBankLibrary (settings.getInstallFolder()).scanSoundBanks (products, false);

    job.setStatus (JobStatus::CheckingIntegrity);
    job.progress = 0.0;
    job.speed = 0.0;

    juce::String result;
    for (const auto& file : product.paths)
    {
        if (job.stopRequested)
            break;
        spdlog::info ("Checking {} integrity", file.getFullPathName().toStdString());
        const bool intact = transfer::checkContainerIntegrity (file, job.stopRequested, job.progress, job.speed);
        if (job.stopRequested && ! table.shuttingDown && ! job.paused)
            spdlog::info ("User canceled integrity check: {}", file.getFullPathName().toStdString());
        if (! intact)
            result << (result.isEmpty() ? "" : "\n") << "Integrity Error file: " << file.getFullPathName();
    }
    return result;
}
} // namespace varno::products
