#pragma once

#include "installed/ProductRecords.h"
#include "products/JobTable.h"
#include "products/Notifications.h"
#include "products/PageMessenger.h"
#include "settings/AppSettings.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace varno::transfer
{
class StreamedDigests;
}

namespace varno::products
{
/** Things of the system the product operations use and that a test must be able to control. Each
    member left empty gets its real behaviour. */
struct ProductHooks
{
    /** Free bytes on the volume of a folder (default: the file system's free space for users). */
    std::function<juce::int64 (const juce::File&)> bytesFreeOnVolume;

    /** Ends the application without asking, after its own installer was started (default: the
        toolkit's quit, posted to the message thread). Any thread. */
    std::function<void()> quitApplication;

    /** Shows a file selected in the file manager (default: the toolkit's reveal). Any thread. */
    std::function<void (const juce::File&)> revealToUser;

    /** The running application's version, reported for its own product record (default: the
        application object's version). */
    juce::String runningVersion;

    /** Called on a sound-bank job's worker thread each time the job enters its download, its
        extraction or its integrity check (that of an install or of a check job), once the job's
        status says so and before any of the stage's work (default: nothing). Lets a test hold or
        end a job at a chosen stage. */
    std::function<void (const Job&)> enteringStage;
};

/** The product side of the page: the job table, the job workers, the notifications, the page
    functions of products and the install and check pipelines.

    Created with std::make_shared by the component that hosts the page (a worker keeps the object
    alive until it has ended); that component calls `close` before it goes. The page functions,
    `onJobFinished` and the notifications run on the message thread; the pipelines on one worker
    thread per running job; `stopAllJobs` on a thread of its own. */
struct PatchStep;
struct PatchOutcome;

class ProductOperations : public std::enable_shared_from_this<ProductOperations>
{
public:
    /** The pipeline a worker runs: returns the job's result text (empty for success or a stop). */
    using Pipeline = std::function<juce::String (Job&)>;

    /** Keeps a copy of `settings`, which shares (and, when it was made over a shared file object,
        keeps alive) the settings file, so a worker that outlives the page never reads a deleted
        one; `messenger` must stay valid until `close`. Removes what installs cut short in an
        earlier session left in the staging folders. */
    ProductOperations (PageMessenger& messenger, AppSettings& settings, ProductHooks hooks = {});
    ~ProductOperations();

    JobTable& getJobTable() { return table; }
    Notifications& getNotifications() { return notifications; }
    AppSettings& getSettings() { return settings; }

    /** True while the job table holds a running or paused job. Any thread. */
    bool hasJobs() const { return table.hasJobs(); }

    // Page functions of products. Each reads its first argument (product objects, or a bare
    // product id) and throws std::runtime_error with the reading rules' texts or its own
    // ("Empty Files array", "Empty installer URL for current OS"); none waits for long work. The
    // page bridge (web/PageBridge) calls them and reports what they throw. Message thread.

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

    // Pipelines, on the job's worker thread. Each returns the job's result text: empty for
    // success or for a stop, else the error the page is told.

    /** Downloads a sound bank's archive (HTTP or BitTorrent), extracts it into the install folder
        (one extraction at a time) and checks every listed container. */
    juce::String runSoundBankJob (Job& job);
    /** Downloads an application's installer and runs it (or hands it to the user). */
    juce::String runSoftwareJob (Job& job);
    /** Checks the installed containers of a sound bank. */
    juce::String runCheckJob (Job& job);

    /** Free bytes of the temporary folder's volume less every job's download reservation. May be
        negative. Any thread. */
    juce::int64 availableTempSpace();
    /** Free bytes of the install folder's volume less every job's install reservation, and less
        every download reservation too when the temporary folder lies on the same volume. */
    juce::int64 availableInstallSpace();

    /** Starts a detached thread that runs `pipeline` on the job, stores its result in `error` and
        posts `onJobFinished` to the message thread, and returns true. Once quitting has begun
        (`stopAllJobs` or `close`), or when the job is no longer in the table, starts nothing,
        removes the job from the table (its files stay) and returns false: no worker ever starts
        after `stopAllJobs` has stopped the others. Message thread; the job must have no running
        worker. Throws std::runtime_error with the system's reason when no thread can be started
        (the job is then left as it was). */
    bool startJobWorker (const std::shared_ptr<Job>& job, Pipeline pipeline);

    /** Handles the end of a job's worker: a job that ended paused stays in the table (unless it
        was installing or quitting has begun); any other is reported (an error, or a success unless
        it was stopped) and removed. Then the jobs' state is sent to the page. Message thread. */
    void onJobFinished (const std::shared_ptr<Job>& job);

    /** Pauses the oldest job of the product: it stops as soon as it can, keeps its temporary files
        and stays in the table. Nothing happens when the product has no job. Message thread. */
    void pauseProduct (juce::int64 productId);

    /** Runs the oldest job of the product again from where it stopped. When its worker is still
        ending after a pause, the job restarts as soon as that worker has ended, so one job never
        has two workers. Logs an error when the product has no job; does nothing once quitting has
        begun. Message thread; throws std::runtime_error when no thread can be started (the job
        then stays paused). */
    void resumeProduct (juce::int64 productId);

    /** Cancels the oldest job of the product: a running job stops and deletes what it had written;
        a paused job's temporary files are deleted and it leaves the table at once, or, when its
        worker is still ending, as soon as that worker has ended. Message thread. */
    void cancelProduct (juce::int64 productId);

    /** Stops every job, as paused when `keepTempFiles` (their temporary files stay on disk and
        the temporary folder outlives the session), drops the paused ones and returns once the job
        table is empty. From then on no new job starts. Any thread but the message thread, which
        must keep running (it reports the stopped jobs). */
    void stopAllJobs (bool keepTempFiles);

    /** The page is going away: stops what still runs (as paused when quitting kept the temporary
        files), sends nothing more, waits briefly for the workers, deletes the temporary
        download folder unless `keepTempFolder` is set, and empties the job table (a `stopAllJobs`
        still waiting then returns). A worker still running afterwards keeps this object, and
        through it the settings, alive. Message thread; once. */
    void close();

    /** The temporary download folder (created when missing). */
    juce::File temporaryFolder() const { return settings.getTmpFolder (true); }

    /** The children of the folder the job installed into (the default library folder when it chose
        none) named by its files; names that could reach outside it are left out. */
    juce::Array<juce::File> installFolderChildren (const Job& job) const;

private:
    /** Removes a job whose worker is not running, deleting its temporary files, and sends the
        jobs' state. Message thread. */
    void discardJob (const std::shared_ptr<Job>& job);

    /** Clears a paused job's stop and starts its pipeline again. Message thread; the job has no
        running worker. */
    void restartJob (const std::shared_ptr<Job>& job);

    void workerEnded();

    // Stages of the pipelines, on the job's worker thread. Each returning a text returns the job's
    // error (empty for success or a stop); after a stop the stage has already kept (pause) or
    // deleted (any other stop) what it wrote, and the pipeline returns at once.

    /** The folder the jobs download into (the temporary folder's own sub-folder; not created). */
    juce::File jobTemporaryFolder() const;
    /** Ends a stage on a stop: logs `logLine` (when not empty) unless quitting has begun or the
        stop is a pause; then a pause keeps `files` as the job's temporary files and any other stop
        calls `discard` (default: deletes each of `files`). */
    void endStoppedStage (Job& job, const juce::String& logLine, const juce::Array<juce::File>& files,
                          const std::function<void()>& discard = {});
    /** The installed state of the job's sound bank: where its containers are, if anywhere. */
    SoundBankProduct installedBank (const Job& job) const;

    /** Reserve space: asks the server for the download's length, reserves what `tempFile` still
        lacks of it and fails when the temporary folder cannot take it. */
    juce::String reserveDownloadSpace (Job& job, const juce::File& tempFolder, const juce::File& tempFile);
    /** The "Not enough space for the temporary file" error when the reservations leave no room. */
    juce::String tempSpaceError (const Job& job, const juce::File& tempFile);
    /** The "Not enough space at <install folder>" error when the reservations leave no room. */
    juce::String installSpaceError (const Job& job, const juce::File& tempFolder);

    /** Fetch over HTTP: downloads (or resumes) the job's link into `file`. */
    juce::String fetchOverHttp (Job& job, const juce::File& file);

    /** Reserve space and fetch a sound bank's archive (over HTTP or BitTorrent); `archive` becomes
        what the transfer produced. */
    juce::String downloadSoundBank (Job& job, const juce::File& tempFolder, juce::File& archive);
    /** Fetches a torrent product's .torrent into `torrentFile`, then reserves its download size. */
    juce::String fetchTorrentFile (Job& job, const juce::File& torrentFile);
    /** Fetch over BitTorrent: the .torrent when it is not there yet, then the transfer into the
        temporary folder; the job's `archive` becomes the transfer's first file. */
    juce::String fetchOverTorrent (Job& job, const juce::File& tempFolder, const juce::File& torrentFile);
    /** Waits for the extraction slot (one extraction at a time). A stop ends the wait with the lock
        not owned, after the stop has kept or deleted the archive (and the staging folder once
        `alreadyExtracted`). */
    std::unique_lock<std::mutex> waitForExtractionSlot (Job& job, const juce::File& archive, const juce::File& staging,
                                                        bool alreadyExtracted);
    /** Sets the job's status to `stage` with progress and speed 0, then calls the stage hook. */
    void enterStage (Job& job, JobStatus stage);
    /** Extract: unpacks the archive into a fresh staging folder, digesting the listed containers
        into `digests` as they are written. A failure deletes both; a stop deletes the staging
        folder and keeps the archive only for a pause. */
    juce::String extractToStaging (Job& job, const juce::File& archive, const juce::File& staging,
                                   transfer::StreamedDigests& digests);
    /** Check, then move into place: every listed container must be in the staging folder and
        match its digest; then all replace `olderVersion` in the install folder. The archive and the
        staging folder go, unless a pause keeps them. */
    juce::String checkAndMoveIntoPlace (Job& job, const juce::File& archive, const juce::File& staging,
                                        const juce::Array<juce::File>& olderVersion,
                                        const transfer::StreamedDigests& digests);
    /** Checks that every listed container is in the staging folder and matches its digest: the
        one the extraction streamed when it covers the whole file, else the file is read. The
        texts name each container by its place in the install folder. */
    juce::String checkStaged (Job& job, const juce::File& installFolder, const juce::File& staging,
                              const transfer::StreamedDigests& digests);

    /** Update by patches: when every container of the job is installed at a version the page offers
        a patch for, downloads the patches, applies each to a copy of its container beside it,
        checks the copy (its header digest and its content digest) and puts it in the container's
        place by one rename. Answers the job's result when the job is done (updated, or stopped),
        and nothing when the full archive is to be installed instead: no patch route applies, or it
        failed (the reason is logged, the patch files and copies are gone, and the job does not try
        patches again). */
    std::optional<juce::String> updateByPatches (Job& job, const SoundBankProduct& installed,
                                                 const juce::File& tempFolder);

    /** The steps of updateByPatches, worker thread. Each goes on only while the ones before went
        through, and answers how it ended: through, stopped by the user (with the log line), or
        failed (with the reason the full archive is installed instead). */
    PatchOutcome reservePatchSpace (Job& job, const std::vector<PatchStep>& steps, const juce::File& tempFolder);
    PatchOutcome downloadPatches (Job& job, const std::vector<PatchStep>& steps);
    /** Patches a copy of one container in `staging` (made here, beside the container), checks it
        and renames it into the container's place. */
    PatchOutcome patchContainer (Job& job, const PatchStep& step, const juce::File& staging);

    /** Install: runs a downloaded application installer (or hands it to the user). */
    juce::String installApplication (Job& job, juce::File installer);

    /** True, after logging it and telling the page ("<name> is already in progress" as
        unknownError), when the job's product already has a job. Message thread. */
    bool refuseSecondJob (const Job& job);

    /** True when the first of `links` (the download link) and every other non-empty one (the
        .torrent link, the patch links) is an http or https address; else the job's error is sent to the page and
        the answer is false. Message thread. */
    bool acceptsLinks (const Job& job, const juce::StringArray& links);

    /** Enters a new job and starts its worker; a job whose worker cannot start leaves the table
        again before the error reaches the caller. */
    void addAndStart (const std::shared_ptr<Job>& job, Pipeline pipeline);

    /** clientProducts for one listed product: starts its download again when quitting left its
        partial download of `link` in `tempFolder` and the product has no job. Message thread. */
    void restartWhenInterrupted (const juce::var& product, juce::int64 productId, const juce::File& tempFolder,
                                 const juce::String& link);

    /** The same for a sound bank whose update by patches was interrupted: any of its listed patches
        left a partial file in `tempFolder`. Message thread. */
    void restartWhenPatchesInterrupted (const juce::var& product, juce::int64 productId, const juce::File& tempFolder);

    /** clientDownload after its checks, by product type: reads the product's `files` into the
        new job and starts it, or tells the page why not. Throw as clientDownload does. Message
        thread. */
    void startSoundBankInstall (const std::shared_ptr<Job>& job, const juce::var& files);
    void startApplicationInstall (const std::shared_ptr<Job>& job, const juce::var& files);

    AppSettings settings;
    ProductHooks hooks;
    JobTable table;
    Notifications notifications;
    bool closed = false; // message thread

    std::mutex workersLock;
    std::condition_variable workersDone;
    int runningWorkers = 0; // under workersLock
};
} // namespace varno::products
