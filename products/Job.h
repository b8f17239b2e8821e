#pragma once

#include "platform/FileLock.h"
#include "products/ArchiveSources.h"
#include "products/JobState.h"
#include "products/ProductObject.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace varno::products
{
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

/** One file entry of a sound bank's product object: a container and the archive that brings it
    (the entry's own "link" and "torrent", else the first entry's). */
struct SoundBankEntry
{
    juce::String name;    ///< the container's name as installed
    juce::int64 size = 0; ///< bytes the container takes once installed
    juce::String link;    ///< the archive holding it
    juce::String torrent; ///< a .torrent of that archive; may be empty
};

/** One archive a repair fetches, with the containers taken from it (the others it may hold stay
    where they are). */
struct ArchiveToFetch
{
    juce::URL link;
    juce::URL torrent;            ///< empty when the page offers none
    juce::StringArray containers; ///< what this archive must bring, in the page's order
    juce::int64 installSize = 0;  ///< bytes those containers take once installed
    juce::int64 archiveSize = 0;  ///< bytes every container of the archive takes (the unpacking limit)
};

/** A folder a job writes to and the bytes it has reserved on that folder's volume. */
struct SpaceClaim
{
    juce::File folder;
    juce::int64 bytes = 0;
};

/** A folder that one thread sets and others read. Any thread. */
class SharedFolder
{
public:
    juce::File get() const TAVIK_EXCLUDES (lock)
    {
        MutexLock held (lock);
        return folder;
    }
    void set (const juce::File& newFolder) TAVIK_EXCLUDES (lock)
    {
        MutexLock held (lock);
        folder = newFolder;
    }

private:
    mutable Mutex lock;
    juce::File folder TAVIK_GUARDED_BY (lock);
};

/** One download-and-install run, or one integrity-check run, of a product.

    Always held by shared ownership: the job table holds one reference, the worker that runs it
    another, and a finished worker's report on the message thread a third.

    Its life (stage, worker, pause, cancel) is `state`, whose transitions say who may make them.

    Threads: the fields without an atomic type are written on the message thread before a worker
    starts and are read-only while it runs, except `error`, `tempFiles` and the worker-written
    fields below, which the worker writes and the message thread reads only after the worker's
    completion was posted to it. The atomics are written by the worker (and by the services it
    calls) while the message thread, the refresh timer and other workers' space reckoning read
    them. */
struct Job
{
    int jobId = -1;            ///< key in the job table; -1 until added
    juce::int64 productId = 0; ///< the page's "id"
    ProductKind kind = ProductKind::soundBank;
    juce::String name;       ///< display name, for log lines and notifications
    bool useTorrent = false; ///< `url` is the link of a .torrent file (worker-written)
    juce::URL url;           ///< the download link (or, once `useTorrent`, the .torrent's link)
    /** The .torrent link a sound bank's page offers, until the job's first run decided whether
        to use it (empty from then on). Worker-written after the start. */
    juce::URL torrentUrl;
    ProductOperation operation = ProductOperation::Install;
    std::atomic<double> progress{ 0.0 };        ///< 0 to 1 of the current stage
    std::atomic<double> speed{ 0.0 };           ///< bytes per second of the current stage
    juce::Array<juce::File> tempFiles;          ///< temporary files a paused job keeps
    juce::String error;                         ///< the worker's result; empty for success or a stop
    std::atomic<juce::int64> installSize{ 0 };  ///< bytes reserved in the install folder (sound banks)
    std::atomic<juce::int64> downloadSize{ 0 }; ///< bytes reserved in the temporary folder
    juce::StringArray files;                    ///< container names from the page, in page order

    /** The version the page offers; a bank found at this version is repaired rather than
        installed again. Set before the first worker; read-only afterwards. */
    juce::String offeredVersion;

    /** The page's file entries, in the page's order (sound banks). Set before the first worker;
        read-only afterwards. */
    std::vector<SoundBankEntry> entries;

    /** The job fetches the archives of single entries (`entryArchives`, the first being the one
        under way): a repair, which fetches only those of missing and damaged containers, or a
        page whose entries name archives of their own. `repairDecided` once the first run has
        looked at what is installed (a resumed job does not look again). Worker-written. */
    bool repairDecided = false;
    bool byEntryArchives = false;
    std::vector<ArchiveToFetch> entryArchives;

    /** The containers a check job found missing or damaged, for the page to offer their repair.
        Worker-written. */
    juce::StringArray damagedContainers;

    /** Patches offered for the containers, in the page's order; set before the first worker and
        read-only afterwards. Empty when the page offers none. */
    std::vector<ContainerPatch> patches;

    /** What the installed files of the full archive take (the page's sizes): `installSize` while
        the job installs the archive. Set with it before the first worker; read-only afterwards. */
    juce::int64 archiveInstallSize = 0;

    /** The archive a BitTorrent transfer produced (its first output file), kept so that a job
        resumed after its transfer extracts that file rather than the .torrent. Worker-written. */
    juce::File archive;

    /** Bytes of the sound bank's archive as the page declares them (its first file entry's
        optional "archiveSize"); 0 when it declares none. A local source's copy must have this
        length when the store cannot be asked for it. Set before the first worker. */
    juce::int64 declaredArchiveSize = 0;

    /** Where the archive comes from (a local source, the mirror, the store) and which of those
        failed it. Worker-written. */
    ArchiveOrigins archiveOrigins;

    /** The folder a sound-bank job installs into, chosen at its first run (where an older version
        is, else the install folder). Worker-written. */
    juce::File installFolder;
    /** `installFolder` as the other workers' space reckoning reads it: set by the worker as it
        chooses that folder; empty until then (the reckoning then counts the default folder). */
    SharedFolder claimedInstallFolder;

    /** An install that found a version of the sound bank in place (an update). Worker-written. */
    bool replacesInstalled = false;

    /** The pipeline the job's workers run; a resumed job runs it again from its `status`. Set on
        the message thread before a worker starts. */
    std::function<juce::String (Job&)> pipeline;

    /** The product's lock, which keeps every other process (another instance of the application,
        tavik-tool) from running a job of the same product. Taken on the message thread before the
        job enters the table; released as the job leaves it. */
    std::unique_ptr<platform::FileLock> productLock;

    JobState state;

    JobStatus getStatus() const { return state.getStatus(); }
    /** The worker was told to stop (a pause, a cancel, quitting). */
    bool stopRequested() const { return state.stopRequested(); }
    /** The page shows the job as paused; a worker that stops keeps what it wrote. */
    bool isPaused() const { return state.isPaused(); }
};
} // namespace varno::products
