#pragma once

#include "products/JobStages.h"

#include <optional>

namespace varno::products
{
/** A sound bank's archive from the places the user named before the store's link: a local source
    folder, then the studio mirror (ArchiveSources), and what becomes of the archive once its
    containers are in place (kept in the "KeepArchivesFolder", or deleted).

    A local source's file is never copied, written or deleted: the job's temporary file becomes a
    symbolic link to it, which the extraction reads through and which every later clean-up removes
    as a link (never what it points at). A mirror's file is downloaded, with resume, into the job's
    temporary file as the store's would be.

    Worker thread of the job; the stages must outlive it. */
class ArchiveFetch
{
public:
    explicit ArchiveFetch (JobStages& stages);

    /** Fetch from the sources: looks for the archive named as the job's link ends, first in the
        local folders (a file of the length the store's server announces, or of the page's declared
        "archiveSize" when the store cannot be asked), then on the mirror (HEAD, then a GET with
        resume when its length is the store's). Answers nothing when the job is to go on with the
        store's link, as it would without sources; else the outcome: through with `archive` the
        file to extract (and the job's `archive` too, so that a resumed job extracts it), stopped,
        or failed when the store cannot be reached either: the text names what was not found and
        where it was looked for. An origin that fails is logged with its reason and marked in the
        job's `archiveOrigins`, and is not tried again by this job. */
    std::optional<StepOutcome> fromSources (Job& job, const juce::File& tempFile, juce::File& archive);

    /** For a transfer over BitTorrent, before it starts: each of the torrent's files that the
        temporary folder does not hold yet and that a local source holds (by its file name, of the
        torrent's size for it) is copied there, where the transfer checks it and fetches only the
        pieces that differ. The source is only read; a stop ends a copy and removes it. */
    void copyFromLocalSources (Job& job, const juce::File& torrentFile, const juce::File& tempFolder) const;

    /** After the archive (`archive`, the job's temporary file) from a local source or the mirror
        failed to extract or to pass the containers' check (`reason`): logs it, marks that origin failed and answers
       true, the job then fetching its archive again from the next origin. Answers false for the store's archive or a
       stopped job: the failure is the job's. */
    static bool fallBack (Job& job, const juce::File& archive, const juce::String& reason);

    /** Once the containers are in place: moves the archive into the "KeepArchivesFolder", named
        `name` (readable by all, for a mirror to serve), replacing a file of that name there, when
        the folder is set, the archive was downloaded (not a local source's link) and the folder's
        volume has room for it; else, or when the move fails (logged), deletes it. Answers the kept
        file, or an empty File. */
    juce::File keepOrDelete (const Job& job, const juce::File& archive, const juce::String& name) const;

private:
    /** The store's length for the job's link, or -1 with `error` set when it cannot be asked. */
    juce::int64 storeLength (Job& job, juce::String& error) const;
    std::optional<StepOutcome> fromLocalFolder (Job& job, const ArchiveSources& sources, const juce::String& name,
                                                juce::int64 length, const juce::File& tempFile, juce::File& archive);
    std::optional<StepOutcome> fromMirror (Job& job, const ArchiveSources& sources, const juce::String& name,
                                           juce::int64 length, const juce::File& tempFile, juce::File& archive,
                                           juce::String& mirrorFailure);

    JobStages& stages;
};
} // namespace varno::products
