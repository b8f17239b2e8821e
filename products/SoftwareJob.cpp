/*
 * Runs a software product's job: it downloads the installer over HTTP into the job's temporary
 * folder and then hands it to the system. runSoftwareJob prepares that folder, then reserves space
 * and fetches the installer unless the job is already Installing, and passes control to
 * installApplication. installApplication picks one of three ends: the application's own product is
 * launched and the application quits, auto-install runs the installer and deletes it, and
 * otherwise the installer is moved to the system temporary folder and shown to the user.
 * runCheckJob checks each container of an installed sound bank. Each method returns an empty
 * string on success or the error text.
 */
#include "installed/Installers.h"
#include "installed/SoundBankLibrary.h"
#include "products/DiskSpace.h"
#include "products/JobFiles.h"
#include "products/ProductObject.h"
#include "products/ProductOperations.h"
#include "transfer/IntegrityCheck.h"

#include <spdlog/spdlog.h>

namespace varno::products
{
namespace
{
/** The application's own product: its installer is started without waiting, then the application
    quits so that the installer can replace it. */
constexpr juce::int64 ownProductId = 320;

// Converts the exception message from UTF-8, so any non-ASCII text in what() is kept.
juce::String errorText (const std::exception& e)
{
    return juce::String::fromUTF8 (e.what());
}
} // namespace

juce::String ProductOperations::runSoftwareJob (Job& job)
{
    const auto tempFolder = jobTemporaryFolder();
    // Computed from the product id and the URL before the folder is made, so a download and a
    // later install of the same job use the same path.
    const auto installer = productTempFile (tempFolder, job.productId, job.url);
    try
    {
        // A folder that cannot be made writable ends the job with the exception's text rather than
        // throwing past the caller.
        ensureWritableDirectory (tempFolder);
    }
    catch (const std::exception& e)
    {
        return errorText (e);
    }

    // A job already in the Installing status has its installer on disk, so the space reservation
    // and the fetch are skipped and it goes straight to the install.
    if (job.getStatus() != JobStatus::Installing)
    {
        if (auto failure = reserveDownloadSpace (job, tempFolder, installer); failure.isNotEmpty())
            return failure;
        job.setStatus (JobStatus::Downloading);
        job.speed = 0.0;
        // A stop request ends the job here with whatever the fetch returned, possibly empty, and
        // nothing is installed.
        if (auto failure = fetchOverHttp (job, installer); failure.isNotEmpty() || job.stopRequested)
            return failure;
    }
    return installApplication (job, installer);
}

juce::String ProductOperations::installApplication (Job& job, juce::File installer)
{
    job.setStatus (JobStatus::Installing);
    // Progress stays at 1.0 during the install: the download part is complete.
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
            // If the move fails, the installer is launched from the job's temporary folder
            // instead.
            const auto moved = safeChild (systemTemp, downloadName (job.url));
            if (installer.moveFileTo (moved))
                installer = moved;
            installed::launchInstaller (installer);
            hooks.quitApplication();
        }
        else if (settings.getAutoInstall())
        {
            // The installer is deleted only after runInstaller returns, and downloadSize is reset
            // so nothing is counted as downloaded.
            installed::runInstaller (installer, settings.getSilentInstall());
            installer.deleteFile();
            job.downloadSize = 0;
        }
        else
        {
            const auto moved = safeChild (systemTemp, downloadName (job.url));
            // The installer is revealed only when the move succeeds, but downloadSize is reset
            // either way.
            if (installer.moveFileTo (moved))
                hooks.revealToUser (moved);
            job.downloadSize = 0;
        }
    }
    catch (const std::exception& e)
    {
        // installer may already point at the moved copy here, and that copy is the one deleted and
        // named in the message.
        installer.deleteFile();
        return "Error while installing " + installer.getFullPathName() + ": " + errorText (e);
    }
    return {};
}

juce::String ProductOperations::runCheckJob (Job& job)
{
    const auto product = installedBank (job);
    // Containers on a drive that is not there are not damaged: the check says where they are.
    if (product.offline)
        return installed::offlineFolderError (product.folder);
    enterStage (job, JobStatus::CheckingIntegrity);

    juce::String result;
    for (const auto& file : product.paths)
    {
        // The stop request is checked before each container, and breaking keeps the errors found
        // so far.
        if (job.stopRequested)
            break;
        spdlog::info ("Checking {} integrity", file.getFullPathName().toStdString());
        const bool intact = transfer::checkContainerIntegrity (file, job.stopRequested, job.progress, job.speed);
        // Only a stop by the user is logged, not one caused by shutdown or a pause.
        if (job.stopRequested && ! table.shuttingDown && ! job.paused)
            spdlog::info ("User canceled integrity check: {}", file.getFullPathName().toStdString());
        if (! intact)
            result << (result.isEmpty() ? "" : "\n") << "Integrity Error file: " << file.getFullPathName();
    }
    // Empty when every checked container was intact, including when a stop came before any
    // failure.
    return result;
}
} // namespace varno::products
