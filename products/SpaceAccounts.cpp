#include "products/SpaceAccounts.h"

#include "products/DiskSpace.h"
#include "products/JobErrors.h"

#include <limits>

namespace varno::products
{
namespace
{
/** `total` less one job's reservation, held within the int64 range: the sizes come from servers
    and pages, and a sum of them must never wrap round into free space. A reservation below 0
    reserves nothing. */
juce::int64 lessReservation (juce::int64 total, juce::int64 reserved)
{
    juce::int64 result = 0;
    if (reserved <= 0)
        return total;
    if (__builtin_sub_overflow (total, reserved, &result))
        return std::numeric_limits<juce::int64>::min();
    return result;
}
} // namespace

SpaceAccounts::SpaceAccounts (const AppSettings& appSettings, const JobTable& jobTable,
                              std::function<juce::int64 (const juce::File&)> bytesFree)
    : settings (appSettings), table (jobTable), bytesFreeOnVolume (std::move (bytesFree))
{}

juce::int64 SpaceAccounts::bytesFreeAt (const juce::File& folder) const
{
    return bytesFreeOnVolume (nearestExistingFolder (folder));
}

std::vector<SpaceClaim> SpaceAccounts::claimsOf (const Job& job) const
{
    auto installFolder = job.claimedInstallFolder.get();
    if (installFolder == juce::File())
        installFolder = settings.getInstallFolder();
    return { { settings.getTmpFolder (true), job.downloadSize }, { installFolder, job.installSize } };
}

juce::int64 SpaceAccounts::availableAt (const juce::File& folder) const
{
    return availableAt (folder, nullptr);
}

juce::int64 SpaceAccounts::availableAt (const juce::File& folder, const Job* downloadOnly) const
{
    // The claims are gathered first: telling volumes apart asks the file system, which is not done
    // while the table is locked.
    std::vector<SpaceClaim> claims;
    table.forEachJob (
        [&] (const Job& job)
        {
            auto claimed = claimsOf (job);
            if (&job == downloadOnly)
                claimed.resize (1);
            for (auto& claim : claimed)
                if (claim.bytes > 0)
                    claims.push_back (std::move (claim));
        });
    juce::int64 result = bytesFreeAt (folder);
    for (const auto& claim : claims)
        if (onSameVolume (claim.folder, folder))
            result = lessReservation (result, claim.bytes);
    return result;
}

juce::int64 SpaceAccounts::availableTempSpace() const
{
    return availableAt (settings.getTmpFolder (true));
}

juce::int64 SpaceAccounts::availableInstallSpace() const
{
    return availableAt (settings.getInstallFolder());
}

juce::String SpaceAccounts::temporarySpaceError (const Job& job, const juce::File& tempFile) const
{
    // The job's own later claims are checked by the checks of their stages, which name them.
    const auto available = availableAt (tempFile.getParentDirectory(), &job);
    if (available > 0)
        return {};
    return jobErrors::notEnoughTemporarySpace (tempFile, job.downloadSize, available);
}

juce::String SpaceAccounts::installSpaceError (const Job& job, const juce::File& tempFolder) const
{
    const auto installFolder = job.installFolder != juce::File() ? job.installFolder : settings.getInstallFolder();
    const auto available = availableAt (installFolder);
    if (available > 0)
        return {};
    return jobErrors::notEnoughInstallSpace (installFolder, job.downloadSize, job.installSize, available,
                                             onSameVolume (tempFolder, installFolder));
}

juce::String SpaceAccounts::keptArchiveSpaceError (const juce::File& archive, const juce::File& keepFolder) const
{
    if (onSameVolume (archive.getParentDirectory(), keepFolder))
        return {};
    const auto available = availableAt (keepFolder);
    if (archive.getSize() < available)
        return {};
    return jobErrors::notEnoughInstallSpace (keepFolder, 0, archive.getSize(), available, false);
}
} // namespace varno::products
