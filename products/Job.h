#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <vector>

namespace varno::products
{
/** Where a job stands. The values are what the page is told through their status texts. */
enum class JobStatus : int
{
    PreparingInstall = 0,
    Downloading = 1,
    Extracting = 2,
    Installing = 3,
    CheckingIntegrity = 4,
    QueuingForHD = 5,
    Patching = 6
};

/** The text the page shows for a status value ("Preparing Install", "Downloading", ...); empty
    for a value outside the enumeration. */
juce::String statusText (int status);

/** What an operation on a product does; selects the notification types sent to the page. Jobs
    only ever carry Install or Check; Uninstall is the delete command's, which runs without a job. */
enum class ProductOperation : int
{
    Install = 0,
    Uninstall = 1,
    Check = 2
};

/** A patch the page offers for one container of a sound bank: it turns the installed container of
    version `from` (the content version its manifest names) into the new version, whose content
    digest (fs2/ContentDigest.h) is `digest`. */
struct ContainerPatch
{
    juce::String container; ///< the container's name, one of the job's `files`
    juce::String from;      ///< the installed content version the patch applies to
    juce::URL url;          ///< where the patch file is (http or https)
    juce::int64 size = 0;   ///< bytes of the patch file
    juce::String digest;    ///< lower-case hex content digest of the patched container
};

/** One download-and-install run, or one integrity-check run, of a product.

    Always held by shared ownership: the job table holds one reference, the worker that runs it
    another, and a finished worker's report on the message thread a third.

    Threads: the fields without an atomic type are written on the message thread before a worker
    starts and are read-only while it runs, except `error`, `tempFiles` and `archive`, which the
    worker writes and the message thread reads only after the worker's completion was posted to it.
    The atomics are written by the worker (and by the services it calls) while the message thread,
    the refresh timer and other workers' space reckoning read them; `stopRequested` and `paused`
    are set by the message thread (pause, cancel) and by the quitting thread. */
struct Job
{
    int jobId = -1;            ///< key in the job table; -1 until added
    juce::int64 productId = 0; ///< the page's "id"
    juce::String type;         ///< "sound" or "soft"
    juce::String name;         ///< display name, for log lines and notifications
    bool useTorrent = false;   ///< `url` is the link of a .torrent file
    juce::URL url;             ///< the download link (or the .torrent's link)
    ProductOperation operation = ProductOperation::Install;
    std::atomic<int> status{ 0 };               ///< a JobStatus value; written by the worker only
    std::atomic<double> progress{ 0.0 };        ///< 0 to 1 of the current stage
    std::atomic<double> speed{ 0.0 };           ///< bytes per second of the current stage
    std::atomic<bool> stopRequested{ false };   ///< the worker must stop as soon as it can
    std::atomic<bool> paused{ false };          ///< the stop is a pause: files stay, job stays
    juce::Array<juce::File> tempFiles;          ///< temporary files a paused job keeps
    juce::String error;                         ///< the worker's result; empty for success or a stop
    std::atomic<juce::int64> installSize{ 0 };  ///< bytes reserved in the install folder (sound banks)
    std::atomic<juce::int64> downloadSize{ 0 }; ///< bytes reserved in the temporary folder
    juce::StringArray files;                    ///< container names from the page, in page order

    /** Patches offered for the containers, in the page's order; set before the first worker and
        read-only afterwards. Empty when the page offers none. */
    std::vector<ContainerPatch> patches;

    /** What the installed files of the full archive take (the page's sizes): `installSize` while
        the job installs the archive. Set with it before the first worker; read-only afterwards. */
    juce::int64 archiveInstallSize = 0;

    /** Worker-written: the job updates its installed containers by patches (a resumed job carries
        on with them), or the patches failed once and the job installs the full archive from then on. */
    bool updatingByPatches = false;
    bool patchesFailed = false;

    /** The archive a BitTorrent transfer produced (its first output file), kept so that a job
        resumed after its transfer extracts that file rather than the .torrent. Worker-written. */
    juce::File archive;

    /** The folder a sound-bank job installs into, chosen at its first run (where an older version
        is, else the install folder). Worker-written. */
    juce::File installFolder;

    /** An install that found a version of the sound bank in place (an update). Worker-written. */
    bool replacesInstalled = false;

    /** True from the start of a worker until the message thread has handled its end, so that
        no second worker is started for the job and a paused job is not discarded under a worker
        that has not finished yet. Written on the message thread only. */
    std::atomic<bool> workerActive{ false };

    /** The pipeline the job's workers run; a resumed job runs it again from its `status`. Set on
        the message thread before a worker starts. */
    std::function<juce::String (Job&)> pipeline;

    /** Set by a cancel of a running job: a later pause cannot turn the cancelled job (whose
        files its worker is deleting) into a paused one. */
    std::atomic<bool> cancelled{ false };

    /** A resume or a cancel asked for while the job's worker was still ending; carried out by the
        message thread once that worker's end has been handled. Message thread only. */
    bool resumePending = false;
    bool cancelPending = false;

    JobStatus getStatus() const { return static_cast<JobStatus> (status.load()); }
    void setStatus (JobStatus newStatus) { status.store (static_cast<int> (newStatus)); }
};
} // namespace varno::products
