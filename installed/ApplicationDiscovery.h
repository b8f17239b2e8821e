#pragma once

#include "installed/ProductRecords.h"

#include <vector>

namespace varno::installed
{
/** The name under which the page lists this application itself. */
extern const char* const ownProductName; // "Varno Tavik"

/** Fills `installed` and `installedVersion` of each product from the maker's Uninstall entries of
    both registry views (the 32-bit view's key path first): every entry whose name begins with the
    product's name (letter case and spaces aside) and whose publisher is the maker marks the product
    installed with its "DisplayVersion" (empty when missing); a later match overwrites an earlier
    one. Never throws; any thread. */
void readInstalledVersions (std::vector<SoftwareProduct>& products);

/** `readInstalledVersions`, then this application's own record gets `runningVersion` as its
    installed version, and one info line per product is logged after "--------Applications----------".
    Never throws; any thread. */
void scanApplications (std::vector<SoftwareProduct>& products, const juce::String& runningVersion);
} // namespace varno::installed
