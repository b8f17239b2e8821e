#include "products/DiskSpace.h"
#include "products/ProductOperations.h"

#include <sys/stat.h>

#include <stdexcept>

namespace varno::products
{
void ensureWritableDirectory (const juce::File& folder)
{
    if (! folder.isDirectory())
    {
        const auto result = folder.createDirectory();
        if (result.failed() || ! folder.isDirectory())
            throw std::runtime_error (juce::String ("Cannot create directory " + folder.getFullPathName() + " ("
                                                    + result.getErrorMessage() + ")")
                                          .toStdString());
    }
    if (! folder.hasWriteAccess())
    {
        folder.setReadOnly (false, true);
        if (! folder.hasWriteAccess())
            throw std::runtime_error (
                ("Cannot set write access to directory " + folder.getFullPathName()).toStdString());
    }
}

juce::File nearestExistingFolder (const juce::File& folder)
{
    auto result = folder;
    while (! result.exists() && result.getParentDirectory() != result)
        result = result.getParentDirectory();
    return result;
}

bool onSameVolume (const juce::File& a, const juce::File& b)
{
    struct stat statA {}, statB {};
    if (::stat (nearestExistingFolder (a).getFullPathName().toRawUTF8(), &statA) != 0
        || ::stat (nearestExistingFolder (b).getFullPathName().toRawUTF8(), &statB) != 0)
        return false;
    return statA.st_dev == statB.st_dev;
}

juce::int64 ProductOperations::availableTempSpace()
{
    juce::int64 result = hooks.bytesFreeOnVolume (nearestExistingFolder (temporaryFolder()));
    const std::lock_guard<std::mutex> lock (table.jobsLock);
    for (const auto& [id, job] : table.jobs)
        result -= job->downloadSize;
    return result;
}

juce::int64 ProductOperations::availableInstallSpace()
{
    const auto installFolder = settings.getInstallFolder();
    const bool sharesVolume = onSameVolume (temporaryFolder(), installFolder);
    juce::int64 result = hooks.bytesFreeOnVolume (nearestExistingFolder (installFolder));
    const std::lock_guard<std::mutex> lock (table.jobsLock);
    for (const auto& [id, job] : table.jobs)
    {
        result -= job->installSize;
        if (sharesVolume)
            result -= job->downloadSize;
    }
    return result;
}
} // namespace varno::products
