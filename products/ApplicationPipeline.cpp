/*
 * Carries an application job from download to install on the worker thread. run checks that the
 * job's temporary folder can be written. Unless the job already stands at Installing, it reserves
 * space and fetches the installer over HTTP, then hands the file to installApplication.
 * installApplication picks one of three ends from the product and the settings. The application's
 * own installer is moved to the system temporary folder, started without waiting, and followed by
 * a quit. With automatic install the installer runs and is deleted. Otherwise it is moved to the
 * system temporary folder and revealed to the user.
 */
#include "products/ApplicationPipeline.h"

#include "installed/Installers.h"
#include "products/DiskSpace.h"
#include "products/JobErrors.h"
#include "products/JobFiles.h"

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

ApplicationPipeline::ApplicationPipeline (JobStages& jobStages) : stages (jobStages) {}

StepOutcome ApplicationPipeline::run (Job& job)
{
    const auto tempFolder = stages.jobTemporaryFolder();
    const auto installer = productTempFile (tempFolder, job.productId, job.url);
    try
    {
        ensureWritableDirectory (tempFolder);
    }
    catch (const std::exception& e)
    {
        // An unwritable temporary folder fails the job before any space is reserved or any byte
        // fetched.
        return StepOutcome::fail (errorText (e));
    }

    // A job resumed at Installing skips both download stages and runs the installer already in the
    // temporary folder.
    if (job.getStatus() != JobStatus::Installing)
    {
        if (auto outcome = stages.reserveDownloadSpace (job, tempFolder, installer); ! outcome.wentThrough())
            return outcome;
        job.state.enterStage (JobStatus::Downloading);
        job.speed = 0.0;
        if (auto outcome = stages.fetchOverHttp (job, job.url, installer); ! outcome.wentThrough())
            return outcome;
    }
    return installApplication (job, installer);
}

StepOutcome ApplicationPipeline::installApplication (Job& job, juce::File installer)
{
    job.state.enterStage (JobStatus::Installing);
    job.progress = 1.0;
    job.speed = 0.0;
    spdlog::info ("Installing {}", installer.getFullPathName().toStdString());
    const auto& settings = stages.getSettings();
    const auto& hooks = stages.getHooks();
    try
    {
        // What was downloaded over a verified connection is the maker's installer: it must be
        // executable to run here.
        installer.setExecutePermission (true);
        const auto systemTemp = juce::File::getSpecialLocation (juce::File::tempDirectory);
        if (job.productId == ownProductId)
        {
            const auto moved = safeChild (systemTemp, downloadName (job.url));
            // If the move fails, the installer is launched from the job's temporary folder as it
            // stands.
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
            // The file is revealed only when the move succeeded; a failed move leaves it in the
            // job folder, unshown.
            if (installer.moveFileTo (moved))
                hooks.revealToUser (moved);
            job.downloadSize = 0;
        }
    }
    catch (const std::exception& e)
    {
        // On any exception from the three paths the installer is deleted, at its moved place if
        // the move went through.
        installer.deleteFile();
        return StepOutcome::fail (jobErrors::installingFailed (installer, errorText (e)));
    }
    return StepOutcome::through();
}
} // namespace varno::products
