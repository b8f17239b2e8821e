/*
 * Holds the stages that the pipelines share. Each returns a `StepOutcome`: through to go on, fail
 * with an error text, or stop with a log line. `reserveDownloadSpace` sizes a download and checks
 * room for it first. `download` and `fetchOverHttp` fetch a link into a file while watching the
 * job's stop flag. `checkContainer` collects damaged containers, and `checksEnded` turns them into
 * one failure. A stopped stage goes through `endStoppedStage`, which keeps its files on a paused
 * job and deletes them otherwise. `ProductHooks::withDefaults` fills unset hooks with platform
 * calls.
 */
#include "products/JobStages.h"

#include "installed/SoundBankLibrary.h"
#include "products/JobErrors.h"
#include "products/ProductObject.h"
#include "transfer/HttpDownloader.h"

#include <juce_events/juce_events.h>
#include <spdlog/spdlog.h>

// The stages that the sound-bank, the application and the patch pipelines share.

namespace varno::products
{
namespace
{
juce::String errorText (const std::exception& e)
{
    // `what()` gives narrow bytes, read here as UTF-8.
    return juce::String::fromUTF8 (e.what());
}
} // namespace

ProductHooks ProductHooks::withDefaults() const
{
    // Works on a copy: hooks already set are kept, and only empty ones are filled.
    auto hooks = *this;
    if (! hooks.bytesFreeOnVolume)
        hooks.bytesFreeOnVolume = [] (const juce::File& folder) { return folder.getBytesFreeOnVolume(); };
    if (! hooks.quitApplication)
        hooks.quitApplication = [] { juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); }); };
    if (! hooks.revealToUser)
        hooks.revealToUser = [] (const juce::File& file) { file.revealToUser(); };
    // Without a JUCE application instance, the version stays empty.
    if (hooks.runningVersion.isEmpty())
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            hooks.runningVersion = app->getApplicationVersion();
    return hooks;
}

JobStages::JobStages (const AppSettings& appSettings, const ProductHooks& productHooks, SpaceAccounts& accounts,
                      const JobTable& jobTable)
    : settings (appSettings), hooks (productHooks), space (accounts), table (jobTable)
{}

juce::File JobStages::jobTemporaryFolder() const
{
    // Made (or tightened) private: partial archives and patches are the user's alone.
    return settings.getTmpFolder (true);
}

SoundBankProduct JobStages::installedBank (const Job& job) const
{
    // `scanSoundBanks` takes a list, so one entry is built, scanned, and then read back from the
    // same element.
    std::vector<SoundBankProduct> products (1);
    auto& product = products.front();
    product.productId = job.productId;
    product.name = job.name;
    product.files = job.files;
    installed::SoundBankLibrary (settings.getLibraryFolders()).scanSoundBanks (products, false);
    return product;
}

void JobStages::enterStage (Job& job, JobStatus stage) const
{
    job.state.enterStage (stage);
    // Progress and speed restart at zero, so a new stage never shows the last stage's numbers.
    job.progress = 0.0;
    job.speed = 0.0;
    if (hooks.enteringStage)
        hooks.enteringStage (job);
}

StepOutcome JobStages::endStoppedStage (Job& job, const juce::String& logLine, const juce::Array<juce::File>& files,
                                        const std::function<void()>& discard) const
{
    // Nothing is logged while quitting or pausing, since those stops are expected.
    if (logLine.isNotEmpty() && ! table.isQuitting() && ! job.isPaused())
        spdlog::info ("{}", logLine.toStdString());
    // A paused job keeps its files for a resume or a later discard. Otherwise, the caller's
    // discard runs, or each file is deleted.
    if (job.isPaused())
        job.tempFiles.addArray (files);
    else if (discard)
        discard();
    else
        for (const auto& file : files)
            file.deleteFile();
    return StepOutcome::stop (logLine);
}

StepOutcome JobStages::reserveDownloadSpace (Job& job, const juce::File& tempFolder, const juce::File& tempFile) const
{
    juce::int64 length = 0;
    try
    {
        length = transfer::getContentLength (job.url, job.state.stopFlag(), settings.httpLogging);
    }
    catch (const std::exception& e)
    {
        return StepOutcome::fail (
            jobErrors::checkingDownloadSizeFailed (productObject::linkWithoutQuery (job.url), errorText (e)));
    }
    // A resumed download reserves only what it still has to fetch.
    const auto alreadyThere = tempFile.existsAsFile() ? tempFile.getSize() : 0;
    // For example, a length of 100 MB with 40 MB already on disk reserves 60 MB. The `max` keeps
    // the size at 0 when the file is larger than the reported length.
    job.downloadSize = std::max<juce::int64> (0, length - alreadyThere);

    // The folder is checked after sizing, so a size failure is reported before a folder failure.
    if (! tempFolder.isDirectory() || ! tempFolder.hasWriteAccess())
        return StepOutcome::fail (jobErrors::cannotWriteTemporaryFile (tempFile));
    if (auto failure = space.temporarySpaceError (job, tempFile); failure.isNotEmpty())
        return StepOutcome::fail (failure);
    return StepOutcome::through();
}

StepOutcome JobStages::download (Job& job, const juce::URL& url, const juce::File& file) const
{
    const auto link = productObject::linkWithoutQuery (url);
    spdlog::info ("Downloading {} to {}", link.toStdString(), file.getFullPathName().toStdString());
    try
    {
        // `job.progress` and `job.speed` are updated by the transfer as it runs.
        transfer::downloadToFile (url, file, job.state.stopFlag(), job.progress, job.speed, settings.httpLogging);
    }
    catch (const std::exception& e)
    {
        return StepOutcome::fail (jobErrors::downloadFailed (link, errorText (e)));
    }
    // A stop is seen only after the transfer returns without throwing, and it ends the stage as
    // stopped with a log line.
    if (job.stopRequested())
        return StepOutcome::stop ("User canceled download: " + link);
    return StepOutcome::through();
}

StepOutcome JobStages::fetchOverHttp (Job& job, const juce::URL& url, const juce::File& file) const
{
    auto outcome = download (job, url, file);
    // A failed download's partial file is deleted. A stopped one goes to `endStoppedStage`, which
    // keeps it when the job paused.
    if (outcome.failed())
        file.deleteFile();
    if (outcome.wasStopped())
        return endStoppedStage (job, outcome.text, { file });
    return outcome;
}

transfer::IntegrityOutcome JobStages::checkContainer (Job& job, const juce::File& container, const juce::File& shownAs,
                                                      juce::StringArray& damaged,
                                                      const transfer::StreamedDigest* streamed) const
{
    spdlog::info ("Checking {} integrity", shownAs.getFullPathName().toStdString());
    const auto checked =
        transfer::checkContainerIntegrity (container, job.state.stopFlag(), job.progress, job.speed, streamed);
    // Damage is collected rather than returned as a failure, so every container is checked before
    // `checksEnded` decides.
    if (checked == transfer::IntegrityOutcome::damaged)
        damaged.add (jobErrors::integrityError (shownAs));
    return checked;
}

StepOutcome JobStages::checksEnded (const Job& job, const juce::StringArray& damaged)
{
    // Damage outranks a stop. All messages are joined, one per line, into a single failure.
    if (! damaged.isEmpty())
        return StepOutcome::fail (damaged.joinIntoString ("\n"));
    if (job.stopRequested())
        return StepOutcome::stop();
    return StepOutcome::through();
}
} // namespace varno::products
