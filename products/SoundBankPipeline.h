#pragma once

#include "base/ThreadSafety.h"
#include "products/ArchiveFetch.h"
#include "products/JobStages.h"

#include <mutex>

namespace varno::transfer
{
class StreamedDigests;
}

namespace varno::products
{
class PatchUpdatePipeline;

/** The one extraction that runs at a time: held by a sound-bank job while it extracts its archive. */
using ExtractionSlot = Mutex;

/** Installs a sound bank: where an older version is installed, by its patches when the page offers
    them for every container (PatchUpdatePipeline); else it downloads the archive (HTTP or
    BitTorrent), waits for the extraction slot, extracts into a staging folder beside the install
    folder, checks every listed container and moves them all into place.

    The stages, one after the other, each on the job's worker thread:
        chooseTransport, downloadSoundBank   (Downloading)
        waitForExtractionSlot                (Queuing for HD)
        extractToStaging                     (Extracting)
        checkAndMoveIntoPlace                (Checking Integrity)
    A resumed job starts again at the stage its status names.

    A bank that lies in its folder at the offered version is repaired instead: its containers are
    checked first (Checking Integrity), the intact ones stay, and the stages above run once for each
    archive that brings a missing or damaged container, taking only those containers from it. Every
    install ends by finding each listed container in the install folder. */
class SoundBankPipeline
{
public:
    /** All must outlive the pipeline. */
    SoundBankPipeline (JobStages& stages, ExtractionSlot& slot, PatchUpdatePipeline& patches);

    /** Runs the job from its status on; worker thread. */
    StepOutcome run (Job& job);

private:
    /** Where a bank not installed in a folder that is there goes: the first library folder that
        holds some of its containers (a restored backup, a folder the user added), else where it was
        last seen, else the install folder. */
    juce::File folderHoldingPartOf (const Job& job, const SoundBankProduct& olderVersion) const;
    /** Once per job: a bank in its folder at the offered version is repaired. Its containers are
        checked (Checking Integrity); the job then fetches only the archives of the missing and
        damaged ones, and its install size is what they take. */
    StepOutcome decideRepair (Job& job);
    /** Points the job at the first archive still to fetch for its repair, from its first stage. */
    void startArchive (Job& job) const;
    /** Fetches and installs the repair's archives one after the other; a failure names every
        container it leaves unrepaired. */
    StepOutcome repair (Job& job, const juce::File& tempFolder);
    /** The last word of an install: every listed container must be in the install folder. */
    StepOutcome finalState (Job& job) const;
    /** installArchive from each origin in turn (a local source, the mirror, the store: ArchiveFetch)
        until one installs, or the store's fails. */
    StepOutcome installFromOrigins (Job& job, const juce::File& tempFolder, const juce::StringArray& names,
                                    const juce::Array<juce::File>& replaced);
    /** Download, extract, check and move into place the containers `names` from the job's
        archive, replacing `replaced`; `archive` becomes the file it used. */
    StepOutcome installArchive (Job& job, const juce::File& tempFolder, const juce::StringArray& names,
                                const juce::Array<juce::File>& replaced, juce::File& archive);
    /** Choose the transport, once per job: BitTorrent when the page offers a .torrent, direct
        downloads are not asked for and the .torrent's server answers; else HTTP, and what an
        earlier transfer of the product left in `tempFolder` goes. */
    void chooseTransport (Job& job, const juce::File& tempFolder) const;
    /** Reserve space and fetch the archive (from a local source or the mirror, else over HTTP or
        BitTorrent); `archive` becomes what the transfer produced. */
    StepOutcome downloadSoundBank (Job& job, const juce::File& tempFolder, juce::File& archive);
    /** Fetches a torrent product's .torrent into `torrentFile`, then reserves its download size. */
    StepOutcome fetchTorrentFile (Job& job, const juce::File& torrentFile);
    /** Fetch over BitTorrent: the .torrent when it is not there yet, then the transfer into the
        job's own folder inside the temporary folder (`torrentFolder`); the job's `archive` becomes
        the transfer's first file. The .torrent and the folder stay until the install ends. */
    StepOutcome fetchOverTorrent (Job& job, const juce::File& tempFolder, const juce::File& torrentFile);
    /** Waits for the extraction slot (one extraction at a time). A stop ends the wait with the lock
        not owned, after the stop has kept or deleted the archive (and the staging folder once
        `alreadyExtracted`). */
    std::unique_lock<ExtractionSlot> waitForExtractionSlot (Job& job, const juce::File& archive,
                                                            const juce::File& staging, bool alreadyExtracted);
    /** Extract: unpacks the archive into a fresh staging folder, digesting the listed containers
        into `digests` as they are written. A failure deletes both; a stop deletes the staging
        folder and keeps the archive only for a pause. */
    StepOutcome extractToStaging (Job& job, const juce::File& archive, const juce::File& staging,
                                  transfer::StreamedDigests& digests);
    /** Check, then move into place: every container of `names` must be in the staging folder and
        match its digest; then all replace `olderVersion` in the install folder. The staging folder
        goes, and the archive is kept in the keep-archives folder or deleted, unless a pause keeps
        them. */
    StepOutcome checkAndMoveIntoPlace (Job& job, const juce::File& archive, const juce::File& staging,
                                       const juce::StringArray& names, const juce::Array<juce::File>& olderVersion,
                                       const transfer::StreamedDigests& digests);
    /** Checks that every listed container is in the staging folder and matches its digest: the
        one the extraction streamed when it covers the whole file, else the file is read. The
        texts name each container by its place in the install folder. */
    StepOutcome checkStaged (Job& job, const juce::File& staging, const juce::StringArray& names,
                             const transfer::StreamedDigests& digests);

    JobStages& stages;
    ExtractionSlot& slot;
    PatchUpdatePipeline& patches;
    ArchiveFetch fetch;
};
} // namespace varno::products
