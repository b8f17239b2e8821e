/*
 * Looks for a product's archive outside the store before the store's own download, first in local
 * folders named in the settings and then on a mirror. The job's archiveOrigins record which origin
 * is in use and which have failed. fromSources asks the store for the archive's length, then tries
 * a local folder by linking the job's temporary file to the match. Next it tries the mirror by
 * downloading into that file; a nullopt result sends the caller to the store. fallBack marks the
 * current origin failed after a later stage rejects the archive, so the next attempt goes
 * elsewhere. copyFromLocalSources seeds a torrent's files from local folders, and keepOrDelete
 * moves a finished archive to a keep folder or removes it.
 */
#include "products/ArchiveFetch.h"

#include "products/DiskSpace.h"
#include "products/FileCalls.h"
#include "products/JobErrors.h"
#include "products/JobFiles.h"
#include "products/ProductObject.h"
#include "transfer/HttpDownloader.h"
#include "transfer/NetworkConditions.h"
#include "transfer/TorrentContents.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>

namespace varno::products
{
namespace
{
std::string text (const juce::String& s)
{
    return s.toStdString();
}

std::string path (const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

/** Removes what stands at the job's temporary file (a partial download, a link from an earlier
    run), as a link is removed: never what it points at. */
void clearTemporaryFile (const juce::File& tempFile)
{
    removeFileOrLink (tempFile);
}
} // namespace

ArchiveFetch::ArchiveFetch (JobStages& jobStages) : stages (jobStages) {}

// Returns the store's announced length for the job's URL, or -1 with the reason in error. When no
// network is available it returns at once without a request.
juce::int64 ArchiveFetch::storeLength (Job& job, juce::String& error) const
{
    // Without any network (a machine kept off every network) the store is not waited for: the
    // sources answer alone, by the page's declared size.
    if (! transfer::networkState().available)
    {
        error = transfer::describeWait (transfer::NetworkWait::offline);
        return -1;
    }
    try
    {
        // The job's stop flag is passed so that a stop can cut the request short; the caller
        // checks for the stop afterwards.
        return transfer::getContentLength (job.url, job.state.stopFlag(), stages.getSettings().httpLogging);
    }
    catch (const std::exception& e)
    {
        error = juce::String::fromUTF8 (e.what());
        return -1;
    }
}

std::optional<StepOutcome> ArchiveFetch::fromSources (Job& job, const juce::File& tempFile, juce::File& archive)
{
    const auto sources = ArchiveSources::fromSettings (stages.getSettings());
    auto& origins = job.archiveOrigins;
    // The origin is reset to the store first, so every nullopt return leaves the job downloading
    // from the store.
    origins.current = ArchiveOrigin::store;
    // A source that failed once for this job is not tried again; giveUp, fallBack and a failed
    // link set these flags.
    const bool useLocal = ! sources.getLocalFolders().isEmpty() && ! origins.localSourcesFailed;
    const bool useMirror = sources.hasMirror() && ! origins.mirrorFailed;
    if (! useLocal && ! useMirror)
        return std::nullopt;

    const auto link = productObject::linkWithoutQuery (job.url);
    const auto name = downloadName (job.url);
    juce::String storeError;
    const auto length = storeLength (job, storeError);
    if (job.stopRequested())
        return stages.endStoppedStage (job, "User canceled download: " + link,
                                       tempFile.existsAsFile() ? juce::Array<juce::File>{ tempFile }
                                                               : juce::Array<juce::File>{});
    // A copy must have the store's length; when the store cannot be asked, the page's word for it.
    const auto expected = length >= 0 ? length : (job.declaredArchiveSize > 0 ? job.declaredArchiveSize : -1);

    if (useLocal)
        if (auto outcome = fromLocalFolder (job, sources, name, expected, tempFile, archive))
            return outcome;
    juce::String mirrorFailure;
    if (useMirror)
        if (auto outcome = fromMirror (job, sources, name, expected, tempFile, archive, mirrorFailure))
            return outcome;
    // When the store answered, a miss on both sources just falls through to the store download.
    // Only an unreachable store makes the miss a failure, since nothing is left to fetch from.
    if (storeError.isEmpty())
        return std::nullopt;

    // No network, or none that reaches the store: say what was looked for, and where.
    juce::StringArray where;
    if (useLocal)
        where.add ("in the local sources " + sources.describeLocalFolders());
    if (useMirror)
        where.add ("on the mirror " + sources.getMirrorUrl() + " (" + mirrorFailure + ")");
    auto message = "Cannot find " + name;
    if (expected >= 0)
        message << " (" << juce::String (expected) << " bytes)";
    message << " " << where.joinIntoString (" or ")
            << ", and the store cannot be reached: " << jobErrors::checkingDownloadSizeFailed (link, storeError);
    return StepOutcome::fail (message);
}

std::optional<StepOutcome> ArchiveFetch::fromLocalFolder (Job& job, const ArchiveSources& sources,
                                                          const juce::String& name, juce::int64 length,
                                                          const juce::File& tempFile, juce::File& archive)
{
    const auto found = sources.findLocal (name, length);
    if (! found.has_value())
    {
        spdlog::info ("No local source holds {}{}; looked in {}", text (name),
                      length >= 0 ? " of " + std::to_string (length) + " bytes" : std::string(),
                      text (sources.describeLocalFolders()));
        return std::nullopt;
    }
    // With no expected length the found file is used without a size check; the warning records
    // that.
    if (length < 0)
        spdlog::warn ("The length of {} is not known (the store cannot be asked and the page declares none): "
                      "using {} as it is; its containers are checked",
                      text (name), path (*found));

    // A linked source downloads nothing, so no download size is counted and only the install space
    // is checked.
    job.downloadSize = 0;
    if (auto failure = stages.getSpace().installSpaceError (job, tempFile.getParentDirectory()); failure.isNotEmpty())
        return StepOutcome::fail (failure);

    // The job's temporary file becomes a link to the source: what reads or removes the archive
    // from here on reads through it or removes the link, and the source stays as it is.
    clearTemporaryFile (tempFile);
    // If the link cannot be made, local sources are marked failed for this job and nullopt lets
    // fromSources go on to the mirror.
    if (const auto error = makeSymbolicLink (*found, tempFile); error.isNotEmpty())
    {
        spdlog::warn ("Cannot use the local source {}: cannot link it as {}: {}; fetching it over the network",
                      path (*found), path (tempFile), text (error));
        job.archiveOrigins.localSourcesFailed = true;
        return std::nullopt;
    }
    job.archiveOrigins.current = ArchiveOrigin::localSource;
    job.archiveOrigins.where = found->getFullPathName();
    spdlog::info ("Installing {} from the local source {}", text (job.name), path (*found));
    job.archive = tempFile;
    archive = tempFile;
    return StepOutcome::through();
}

std::optional<StepOutcome> ArchiveFetch::fromMirror (Job& job, const ArchiveSources& sources, const juce::String& name,
                                                     juce::int64 length, const juce::File& tempFile,
                                                     juce::File& archive, juce::String& mirrorFailure)
{
    auto& origins = job.archiveOrigins;
    const auto link = sources.mirrorLink (name);
    // A mirror error reported by the sources wins. When there is none but no link can be formed,
    // the missing file name becomes the reason.
    mirrorFailure = sources.mirrorError();
    if (mirrorFailure.isEmpty() && ! link.has_value())
        mirrorFailure = "no file name to ask for";
    const auto shown = link.has_value() ? productObject::linkWithoutQuery (*link) : sources.getMirrorUrl();
    // Every mirror failure goes through this: it logs, marks the mirror failed so later attempts
    // skip it, and leaves the job on the store.
    const auto giveUp = [&]
    {
        spdlog::warn ("The mirror's {} cannot be used: {}; fetching it from the store", text (shown),
                      text (mirrorFailure));
        origins.mirrorFailed = true;
        origins.current = ArchiveOrigin::store;
        return std::nullopt;
    };
    if (mirrorFailure.isNotEmpty())
        return giveUp();

    juce::int64 mirrorLength = -1;
    try
    {
        mirrorLength = transfer::getContentLength (*link, job.state.stopFlag(), stages.getSettings().httpLogging);
    }
    catch (const std::exception& e)
    {
        mirrorFailure = juce::String::fromUTF8 (e.what());
    }
    if (job.stopRequested())
        return stages.endStoppedStage (job, "User canceled download: " + shown,
                                       tempFile.existsAsFile() ? juce::Array<juce::File>{ tempFile }
                                                               : juce::Array<juce::File>{});
    // The mirror's copy must announce the expected length. Example: expected 1000 and mirror 900
    // gives "it has 900 bytes, the store 1000". With an expected length of -1 any answer passes,
    // including none.
    if (mirrorFailure.isEmpty() && length >= 0 && mirrorLength != length)
        mirrorFailure = mirrorLength < 0
                            ? "it announces no length, the store " + juce::String (length) + " bytes"
                            : "it has " + juce::String (mirrorLength) + " bytes, the store " + juce::String (length);
    if (mirrorFailure.isNotEmpty())
        return giveUp();

    // A link left by a local-source attempt is removed, not followed, so the download cannot write
    // into the user's source file.
    if (tempFile.isSymbolicLink())
        clearTemporaryFile (tempFile);
    // A file already present counts against the size to fetch. Example: 1000 announced with 400
    // present gives a downloadSize of 600; a length of -1 gives 0.
    const auto alreadyThere = tempFile.existsAsFile() ? tempFile.getSize() : 0;
    job.downloadSize = std::max<juce::int64> (0, mirrorLength - alreadyThere);
    const auto tempFolder = tempFile.getParentDirectory();
    if (! tempFolder.isDirectory() || ! tempFolder.hasWriteAccess())
        return StepOutcome::fail (jobErrors::cannotWriteTemporaryFile (tempFile));
    if (auto failure = stages.getSpace().temporarySpaceError (job, tempFile); failure.isNotEmpty())
        return StepOutcome::fail (failure);
    if (auto failure = stages.getSpace().installSpaceError (job, tempFolder); failure.isNotEmpty())
        return StepOutcome::fail (failure);

    origins.current = ArchiveOrigin::mirror;
    origins.where = shown;
    stages.enterStage (job, JobStatus::Downloading);
    auto outcome = stages.download (job, *link, tempFile);
    if (outcome.wasStopped())
        return stages.endStoppedStage (job, outcome.text, { tempFile });
    // A failed mirror download deletes its partial file before falling back, so the store's
    // download does not build on the mirror's bytes.
    if (outcome.failed())
    {
        tempFile.deleteFile();
        mirrorFailure = outcome.text;
        return giveUp();
    }
    // Unlike a local link, a mirror copy leaves job.archive empty and reaches the caller only
    // through archive.
    job.archive = juce::File();
    archive = tempFile;
    return StepOutcome::through();
}

// Before a torrent transfer, copies each listed file that a local folder holds into its place
// under the temporary folder, so the transfer can check it instead of fetching it. Matches are
// made by file name and size.
void ArchiveFetch::copyFromLocalSources (Job& job, const juce::File& torrentFile, const juce::File& tempFolder) const
{
    const auto sources = ArchiveSources::fromSettings (stages.getSettings());
    if (sources.getLocalFolders().isEmpty())
        return;
    for (const auto& entry : transfer::listTorrentFiles (torrentFile))
    {
        const auto target = safeChild (tempFolder, entry.path);
        if (target == juce::File() || target.exists() || target.isSymbolicLink())
            continue; // an unsafe name is the transfer's to refuse; a partial transfer resumes
        // The lookup uses the entry's last path part as the name and the torrent's size as the
        // expected length.
        const auto found = sources.findLocal (entry.path.fromLastOccurrenceOf ("/", false, false), entry.size);
        if (! found.has_value())
            continue;
        spdlog::info ("Copying {} from the local source {} for the transfer to check", path (target), path (*found));
        if (! target.getParentDirectory().createDirectory())
            continue;
        juce::FileInputStream in (*found);
        // A source that cannot be opened, or a stop already asked for, skips the loop and goes to
        // the cleanup below.
        auto copied = in.openedOk() && ! job.stopRequested();
        {
            juce::FileOutputStream out (target);
            copied = copied && out.openedOk();
            juce::HeapBlock<char> buffer (1 << 20);
            while (copied && ! in.isExhausted() && ! job.stopRequested())
            {
                const auto read = in.read (buffer, 1 << 20);
                copied = read > 0 && out.write (buffer, static_cast<size_t> (read));
                // Progress is per file. Example: 3 MiB read of a 12 MiB entry shows 0.25, and a
                // zero-size entry shows 1.0.
                job.progress = entry.size > 0 ? static_cast<double> (in.getPosition()) / entry.size : 1.0;
            }
            if (copied)
            {
                out.flush();
                // A write error that shows only on flush still counts as a failed copy.
                copied = out.getStatus().wasOk();
            }
        }
        // A failed or stopped copy removes its partial file, and the warning is skipped when the
        // user stopped. The output stream is already closed by the inner scope at this point.
        if (! copied || job.stopRequested())
        {
            if (! job.stopRequested())
                spdlog::warn ("Cannot copy the local source {}; the transfer fetches it", path (*found));
            clearTemporaryFile (target);
            continue;
        }
        // A completed copy is made readable and writable by its owner only.
        setFileMode (target, 0600);
    }
    // Progress is reset after copying, leaving the transfer to report its own.
    job.progress = 0.0;
}

// Called after a later stage rejects the archive. It marks the current origin failed and puts the
// job back at Downloading for another attempt. It returns false on a stop or when the archive came
// from the store, since nothing is left to fall back to.
bool ArchiveFetch::fallBack (Job& job, const juce::File& archive, const juce::String& reason)
{
    auto& origins = job.archiveOrigins;
    if (job.stopRequested() || origins.current == ArchiveOrigin::store)
        return false;
    // A failed local source goes on over the network, where the mirror may still be tried; a
    // failed mirror goes to the store.
    const bool local = origins.current == ArchiveOrigin::localSource;
    // Only the first line of the reason is logged.
    spdlog::warn ("The archive {} from {} failed: {}; fetching it {}",
                  origins.where.isNotEmpty() ? text (origins.where) : path (archive),
                  local ? "a local source" : "the mirror", text (reason.upToFirstOccurrenceOf ("\n", false, false)),
                  local ? "over the network" : "from the store");
    if (local)
        origins.localSourcesFailed = true;
    else
        origins.mirrorFailed = true;
    origins.current = ArchiveOrigin::store;
    job.archive = juce::File();
    job.state.enterStage (JobStatus::Downloading);
    return true;
}

// Returns the kept file, or an empty File when the archive was removed. A link is removed as a
// link, so a local source's file is never moved or deleted.
juce::File ArchiveFetch::keepOrDelete (const Job& job, const juce::File& archive, const juce::String& name) const
{
    const auto folder = stages.getSettings().getKeepArchivesFolder();
    const auto discard = [&]
    {
        clearTemporaryFile (archive);
        return juce::File();
    };
    // A local source's archive is already where the user keeps it.
    if (folder == juce::File() || archive.isSymbolicLink() || ! archive.existsAsFile()
        || job.archiveOrigins.current == ArchiveOrigin::localSource)
        return discard();

    // An unsafe name yields an empty File, which is reported as such instead of being used as a
    // path.
    const auto kept = safeFileChild (folder, name);
    juce::String problem;
    if (kept == juce::File())
        problem = jobErrors::unsafeEntryName (name);
    else if (! folder.isDirectory() && ! folder.createDirectory())
        problem = "cannot create " + folder.getFullPathName();
    else
        problem = stages.getSpace().keptArchiveSpaceError (archive, folder);
    // The move is tried only when the name, folder and space checks all passed.
    if (problem.isEmpty() && ! archive.moveFileTo (kept))
        problem = "cannot move it to " + kept.getFullPathName();
    if (problem.isNotEmpty())
    {
        spdlog::warn ("Not keeping the archive {}: {}", path (archive), text (problem));
        // On any problem the archive is discarded rather than left in the temporary folder.
        return discard();
    }
    // A studio mirror serves the folder: its web server reads the archives as another user.
    setFileMode (kept, 0644);
    spdlog::info ("Kept the archive of {} as {}", text (job.name), path (kept));
    return kept;
}
} // namespace varno::products
