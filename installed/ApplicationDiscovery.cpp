/*
 * Works out which of the maker's products the registry's Uninstall entries list as installed, and
 * at which version, then logs the outcome. scanApplications runs readInstalledVersions first, then
 * gives this application's own record the running version before logging each product.
 */
#include "installed/ApplicationDiscovery.h"

#include "installed/UninstallEntries.h"

#include <spdlog/spdlog.h>

namespace varno::installed
{
const char* const ownProductName = "Varno Tavik";

void readInstalledVersions (std::vector<SoftwareProduct>& products)
{
    for (const auto& keyPath : uninstallKeyPaths)
    {
        const auto entries = enumerateUninstallEntries (keyPath);
        // A key path whose entries cannot be listed is skipped, and products keep whatever they
        // held.
        if (! entries)
            continue;

        for (const auto& entry : *entries)
            for (auto& product : products)
                if (isMakersEntry (keyPath, entry, product.name))
                {
                    product.installed = true;
                    // There is no break, so a later matching entry or key path overwrites this
                    // one, and the order of uninstallKeyPaths decides which version wins.
                    product.installedVersion = readUninstallValue (keyPath, entry, "DisplayVersion");
                }
    }
}

void scanApplications (std::vector<SoftwareProduct>& products, const juce::String& runningVersion)
{
    readInstalledVersions (products);

    spdlog::info ("--------Applications----------");
    for (auto& product : products)
    {
        if (product.name == ownProductName)
            product.installedVersion = runningVersion;

        // Only "0.0.0" logs as not installed; a matched entry without a DisplayVersion leaves an
        // empty version and still logs as installed.
        if (product.installedVersion == "0.0.0")
            spdlog::info ("Application: {} not installed / available: {}", product.name.toStdString(),
                          product.version.toStdString());
        else
            spdlog::info ("Application: {} installed: {} / available: {}", product.name.toStdString(),
                          product.installedVersion.toStdString(), product.version.toStdString());
    }
}
} // namespace varno::installed
