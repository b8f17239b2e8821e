#pragma once

#include "products/ApplicationPipeline.h"
#include "products/CheckPipeline.h"
#include "products/JobRunner.h"
#include "products/JobStages.h"
#include "products/PageMessenger.h"
#include "products/PatchUpdatePipeline.h"
#include "products/ProductHooks.h"
#include "products/SoundBankPipeline.h"
#include "products/SpaceAccounts.h"
#include "settings/AppSettings.h"

#include <memory>

namespace varno::products
{
/** The product side of the page: the page functions of products, over the job runner, the space
    accounts and the pipelines, which it owns.

    A sound-bank install, one file per stage: `clientDownload` here reads the product object and
    starts the job (ProductOperations.cpp); JobRunner.cpp runs its worker; SoundBankPipeline.cpp
    (with JobStages.cpp for what the pipelines share, PatchUpdatePipeline.cpp for an update by
    patches, SpaceAccounts.cpp for the space checks) downloads, extracts, checks and renames the
    containers into place; JobRunner.cpp reports the end through Notifications.cpp.

    Created with std::make_shared by the application (a worker keeps the object alive until it has
    ended), which hands it to the component that shows the page; that component attaches itself as
    the page (`setPage`) and the owner calls `close` before the page goes. The page functions and
    the notifications run on the message thread; the pipelines on one worker thread per running
    job; `stopAllJobs` on a thread of its own. */
class ProductOperations : public std::enable_shared_from_this<ProductOperations>
{
public:
    using Pipeline = JobRunner::Pipeline;

    /** Keeps a copy of `settings`, which shares (and, when it was made over a shared file object,
        keeps alive) the settings file, so a worker that outlives the page never reads a deleted
        one. Messages go to `page` (which must stay valid until `close` or `setPage (nullptr)`), or
        nowhere until `setPage`. Removes what installs cut short in an earlier session left in the
        staging folders. */
    ProductOperations (AppSettings& settings, ProductHooks hooks = {});
    ProductOperations (PageMessenger& page, AppSettings& settings, ProductHooks hooks = {});
    ~ProductOperations();

    /** Where the router messages go from now on; null: nowhere. Message thread. */
    void setPage (PageMessenger* page) { runner.getNotifications().setMessenger (page); }

    JobRunner& getRunner() { return runner; }
    JobTable& getJobTable() { return runner.getTable(); }
    Notifications& getNotifications() { return runner.getNotifications(); }
    AppSettings& getSettings() { return settings; }
    const SpaceAccounts& getSpace() const { return space; }

    /** True while the job table holds a running or paused job. Any thread. */
    bool hasJobs() const { return runner.hasJobs(); }
    /** See `JobRunner::stopAllJobs`: any thread but the message thread. */
    void stopAllJobs (bool keepTempFiles) { runner.stopAllJobs (keepTempFiles); }
    /** See `JobRunner::close`: message thread, once. */
    void close() { runner.close(); }

    /** Pauses every running job (`JobRunner::pauseAll`) or runs every paused one again
        (`JobRunner::resumeAll`), then sends the jobs' state to the page; returns how many jobs
        it acted on. Message thread. */
    int pauseAllJobs();
    int resumeAllJobs();

    /** Acts on the pause-all or resume-all request another program sent this process
        (platform::AllJobsRequests), if one came since the last call. Message thread. */
    void takeAllJobsRequest();

    /** The folder of the products' lock files, beside the temporary download folder, which the
        programs that run jobs hold one of per product. */
    static juce::File productLocksFolder (const AppSettings& settings);

    /** The temporary download folder (created when missing). */
    juce::File temporaryFolder() const { return settings.getTmpFolder (true); }

    // Page functions of products. Each reads its first argument (product objects, or a bare
    // product id) and throws std::runtime_error with the reading rules' texts or its own
    // ("Empty Files array", "Empty installer URL for current OS"); none waits for long work or
    // the network. The page bridge (web/PageBridge) calls them and reports what they throw.
    // Message thread.

    /** Lists the installed state of the page's products (sound banks first, then applications,
        each in the page's order) and restarts downloads that quitting interrupted. */
    juce::var clientProducts (const juce::var& products);
    /** Starts the download and installation of a product. A product that already has a job
        (running or paused) gets none: the page is told "<name> is already in progress". */
    juce::var clientDownload (const juce::var& product);
    /** Starts the integrity check of an installed sound bank; refused like a download when the
        product already has a job. */
    juce::var clientVerify (const juce::var& product);
    juce::var clientResume (const juce::var& productId);
    juce::var clientPause (const juce::var& productId);
    juce::var clientCancel (const juce::var& productId);
    /** Deletes a sound bank's containers or runs an application's uninstaller (waiting for it),
        then reports uninstallSuccess or uninstallError. */
    juce::var clientDelete (const juce::var& product);

private:
    /** True, after logging it and telling the page ("<name> is already in progress" as
        unknownError), when the job's product already has a job, in this process or in another
        (the application and tavik-tool). Else the job gets the product's lock. */
    bool refuseSecondJob (Job& job);

    /** True when the first of `links` (the download link) and every other non-empty one (the
        .torrent link, the patch links) is an http or https address; else the job's error is sent
        to the page and the answer is false. */
    bool acceptsLinks (const Job& job, const juce::StringArray& links);

    /** clientProducts for one listed product: starts its download again when quitting (or a
        session cut short) left in `tempFolder` its partial download of `link`, or, for a sound
        bank offered by BitTorrent (`torrentLink`), the .torrent or the transfer's folder, and the
        product has no job. */
    void restartWhenInterrupted (const juce::var& product, juce::int64 productId, const juce::File& tempFolder,
                                 const juce::String& link, const juce::String& torrentLink = {});

    /** The same for a sound bank whose update by patches was interrupted: any of its listed patches
        left a partial file in `tempFolder`. */
    void restartWhenPatchesInterrupted (const juce::var& product, juce::int64 productId, const juce::File& tempFolder);

    /** The product's lock file (beside the temporary folder), taken without waiting: not held
        when another process holds it. */
    std::unique_ptr<platform::FileLock> takeProductLock (juce::int64 productId) const;

    /** Deletes the patch files in the temporary folder of a product whose update was cut short
        while it patched (its staging folder was left), unless another process runs a job of it. */
    void removeLeftoverPatches (juce::int64 productId);

    /** The error when a container of the job's sound bank is installed as part of another sound
        bank of the page's last listing (which this install would replace); empty when none is. */
    juce::String containerOwnedElsewhere (const Job& job) const;

    /** clientDownload after its checks, by product kind: reads the product's `files` into the
        new job and starts it, or tells the page why not. Throw as clientDownload does. */
    void startSoundBankInstall (const std::shared_ptr<Job>& job, const juce::var& files);
    void startApplicationInstall (const std::shared_ptr<Job>& job, const juce::var& files);

    AppSettings settings;
    ProductHooks hooks;
    /** The sound banks of the page's last listing with their installed containers (message thread). */
    std::vector<SoundBankProduct> listedBanks;
    JobRunner runner;
    SpaceAccounts space;
    JobStages stages;
    PatchUpdatePipeline patchUpdate;
    SoundBankPipeline soundBank;
    ApplicationPipeline application;
    CheckPipeline check;
};
} // namespace varno::products
