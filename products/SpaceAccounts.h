#pragma once

#include "products/JobTable.h"
#include "settings/AppSettings.h"

#include <functional>
#include <vector>

namespace varno::products
{
/** The space the jobs may still use, volume by volume. Each job claims bytes in every folder it
    writes to (`claimsOf`): what its download takes in the temporary folder (`downloadSize`) and
    what its installed files take in its install folder (`installSize`, the staging folder beside
    it included). What is free on a volume is its free space less the claims of every job on that
    volume; jobs writing to other volumes take nothing from it. Any thread. */
class SpaceAccounts
{
public:
    /** `bytesFreeOnVolume` tells the free bytes of the volume of an existing folder. The settings
        and the table must outlive the accounts. */
    SpaceAccounts (const AppSettings& settings, const JobTable& table,
                   std::function<juce::int64 (const juce::File&)> bytesFreeOnVolume);

    /** The folders `job` writes to, each with the bytes it claims there: its download in the
        temporary folder first, then its installed files in its install folder (a job whose
        install folder is not chosen yet claims them in the default library folder). */
    std::vector<SpaceClaim> claimsOf (const Job& job) const;

    /** Free bytes of the volume of `folder` less every job's claims on that volume. May be
        negative; held within the int64 range (however large the claims, never wraps round to
        free space). */
    juce::int64 availableAt (const juce::File& folder) const;

    /** `availableAt` the temporary folder. */
    juce::int64 availableTempSpace() const;
    /** `availableAt` the default library folder, where new banks go. */
    juce::int64 availableInstallSpace() const;

    /** The "Not enough space for the temporary file" error for `tempFile` when the claims leave no
        room in the temporary folder for the job's download; empty when they do. Of `job`'s own
        claims only the download counts here. */
    juce::String temporarySpaceError (const Job& job, const juce::File& tempFile) const;
    /** The "Not enough space at <install folder>" error when the claims leave no room on the volume
        of the job's install folder (`tempFolder` is where the job downloads to); empty when they
        do. */
    juce::String installSpaceError (const Job& job, const juce::File& tempFolder) const;

    /** The "Not enough space at <folder>" error when `archive` cannot be kept in `keepFolder`: it
        lies on another volume, whose free bytes (less every job's claims there) do not hold it;
        empty when it fits or moves by a rename. */
    juce::String keptArchiveSpaceError (const juce::File& archive, const juce::File& keepFolder) const;

    /** Free bytes of the volume of `folder` (or its nearest existing parent). */
    juce::int64 bytesFreeAt (const juce::File& folder) const;

private:
    /** `availableAt`, counting of `downloadOnly`'s claims only its download. */
    juce::int64 availableAt (const juce::File& folder, const Job* downloadOnly) const;

    const AppSettings& settings;
    const JobTable& table;
    std::function<juce::int64 (const juce::File&)> bytesFreeOnVolume;
};
} // namespace varno::products
