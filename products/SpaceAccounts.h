#pragma once

#include "products/JobTable.h"
#include "settings/AppSettings.h"

#include <functional>

namespace varno::products
{
/** The space the jobs may still use: each job reserves what its download takes in the temporary
    folder (`downloadSize`) and what its installed files take (`installSize`); what is free is the
    volume's free space less every job's reservation. Any thread. */
class SpaceAccounts
{
public:
    /** `bytesFreeOnVolume` tells the free bytes of the volume of an existing folder. The settings
        and the table must outlive the accounts. */
    SpaceAccounts (const AppSettings& settings, const JobTable& table,
                   std::function<juce::int64 (const juce::File&)> bytesFreeOnVolume);

    /** Free bytes of the temporary folder's volume less every job's download reservation. May be
        negative; held within the int64 range (however large the reservations, never wraps round to
        free space). */
    juce::int64 availableTempSpace() const;
    /** Free bytes of the install folder's volume less every job's install reservation, and less
        every download reservation too when the temporary folder lies on the same volume. */
    juce::int64 availableInstallSpace() const;

    /** The "Not enough space for the temporary file" error for `tempFile` when the reservations
        leave no room in the temporary folder; empty when they do. */
    juce::String temporarySpaceError (const Job& job, const juce::File& tempFile) const;
    /** The "Not enough space at <install folder>" error when the reservations leave no room in
        the job's install folder (`tempFolder` is where the job downloads to); empty when they do. */
    juce::String installSpaceError (const Job& job, const juce::File& tempFolder) const;

    /** The "Not enough space at <folder>" error when `archive` cannot be kept in `keepFolder`: it
        lies on another volume, whose free bytes (less the install reservations when the install
        folder shares it) do not hold it; empty when it fits or moves by a rename. */
    juce::String keptArchiveSpaceError (const juce::File& archive, const juce::File& keepFolder) const;

    /** Free bytes of the volume of `folder` (or its nearest existing parent). */
    juce::int64 bytesFreeAt (const juce::File& folder) const;

private:
    const AppSettings& settings;
    const JobTable& table;
    std::function<juce::int64 (const juce::File&)> bytesFreeOnVolume;
};
} // namespace varno::products
