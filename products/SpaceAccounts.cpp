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

juce::int64 SpaceAccounts::availableTempSpace() const
{
    juce::int64 result = bytesFreeAt (settings.getTmpFolder (true));
    table.forEachJob ([&] (const Job& job) { result = lessReservation (result, job.downloadSize); });
    return result;
}

juce::int64 SpaceAccounts::availableInstallSpace() const
{
    const auto installFolder = settings.getInstallFolder();
    const bool sharesVolume = onSameVolume (settings.getTmpFolder (true), installFolder);
    juce::int64 result = bytesFreeAt (installFolder);
    table.forEachJob (
        [&] (const Job& job)
        {
            result = lessReservation (result, job.installSize);
            if (sharesVolume)
                result = lessReservation (result, job.downloadSize);
        });
    return result;
}

juce::String SpaceAccounts::temporarySpaceError (const Job& job, const juce::File& tempFile) const
{
    if (availableTempSpace() > 0)
        return {};
    return jobErrors::notEnoughTemporarySpace (tempFile, job.downloadSize, availableTempSpace());
}

juce::String SpaceAccounts::installSpaceError (const Job& job, const juce::File& tempFolder) const
{
    if (availableInstallSpace() > 0)
        return {};
    return jobErrors::notEnoughInstallSpace (job.installFolder, job.downloadSize, job.installSize,
                                             availableInstallSpace(), onSameVolume (tempFolder, job.installFolder));
}

juce::String SpaceAccounts::keptArchiveSpaceError (const juce::File& archive, const juce::File& keepFolder) const
{
    if (onSameVolume (archive.getParentDirectory(), keepFolder))
        return {};
    auto available = bytesFreeAt (keepFolder);
    if (onSameVolume (keepFolder, settings.getInstallFolder()))
        table.forEachJob ([&] (const Job& job) { available -= job.installSize; });
    if (archive.getSize() < available)
        return {};
    return jobErrors::notEnoughInstallSpace (keepFolder, 0, archive.getSize(), available, false);
}
} // namespace varno::products
