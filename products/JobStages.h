#pragma once

#include "installed/ProductRecords.h"
#include "products/Job.h"
#include "products/ProductHooks.h"
#include "products/SpaceAccounts.h"
#include "products/StepOutcome.h"
#include "settings/AppSettings.h"
#include "transfer/IntegrityCheck.h"

#include <functional>

namespace varno::products
{
/** What the pipelines share: the settings, the system hooks, the space accounts, and the stages
    that the sound-bank, the application and the patch pipelines all run (reserve space, fetch over
    HTTP, end a stage on a stop).

    Worker threads; every stage works on the job it is given. After a stop, a stage has kept (pause)
    or deleted (any other stop) what it wrote and answers `StepOutcome::stop`; the pipeline then
    returns at once. */
class JobStages
{
public:
    /** All must outlive the stages. */
    JobStages (const AppSettings& settings, const ProductHooks& hooks, SpaceAccounts& space, const JobTable& table);

    const AppSettings& getSettings() const { return settings; }
    const ProductHooks& getHooks() const { return hooks; }
    SpaceAccounts& getSpace() { return space; }

    /** The folder the jobs download into (the temporary folder's own sub-folder; not created). */
    juce::File jobTemporaryFolder() const;

    /** The installed state of the job's sound bank: where its containers are, if anywhere. */
    SoundBankProduct installedBank (const Job& job) const;

    /** Sets the job's status to `stage` with progress and speed 0, then calls the stage hook. */
    void enterStage (Job& job, JobStatus stage) const;

    /** Ends a stage on a stop: logs `logLine` (when not empty) unless quitting has begun or the
        stop is a pause; then a pause keeps `files` as the job's temporary files and any other stop
        calls `discard` (default: deletes each of `files`). Answers the stop. */
    StepOutcome endStoppedStage (Job& job, const juce::String& logLine, const juce::Array<juce::File>& files,
                                 const std::function<void()>& discard = {}) const;

    /** Reserve space: asks the server for the download's length, reserves what `tempFile` still
        lacks of it and fails when the temporary folder cannot take it. */
    StepOutcome reserveDownloadSpace (Job& job, const juce::File& tempFolder, const juce::File& tempFile) const;

    /** Downloads (or resumes) `url` into `file`, with the job's stop, progress and speed; a stop
        answers its log line and leaves the file alone, as does a failure. */
    StepOutcome download (Job& job, const juce::URL& url, const juce::File& file) const;

    /** Fetch over HTTP: downloads (or resumes) `url` into `file`, with the job's stop, progress and
        speed. A failure deletes the file; a stop keeps it for a pause, else deletes it. */
    StepOutcome fetchOverHttp (Job& job, const juce::URL& url, const juce::File& file) const;

    /** Checks one container against the digest in its header (`streamed`: what the extraction saw
        of it), logging it under the name the user knows (`shownAs`); a damaged container adds its
        "Integrity Error file: <shownAs>" to `damaged`. */
    transfer::IntegrityOutcome checkContainer (Job& job, const juce::File& container, const juce::File& shownAs,
                                               juce::StringArray& damaged,
                                               const transfer::StreamedDigest* streamed = nullptr) const;

    /** How checks of containers ended: failed with one line per damaged container, else stopped
        when the job was told to stop, else through. */
    static StepOutcome checksEnded (const Job& job, const juce::StringArray& damaged);

private:
    const AppSettings& settings;
    const ProductHooks& hooks;
    SpaceAccounts& space;
    const JobTable& table;
};
} // namespace varno::products
