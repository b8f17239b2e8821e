/*
 * Runs the discovery tests on entries that UninstallEntryFixture writes into the system's
 * registry. It checks which entry wins when both key paths hold one, that a foreign publisher is
 * ignored, and what scanApplications logs.
 */
#include "installed/ApplicationDiscovery.h"
#include "installed/test/UninstallEntryFixture.h"
#include "testing/LogCapture.h"

namespace varno::installed
{
namespace
{
using ApplicationDiscoveryTest = test::UninstallEntryFixture;

// Builds a product that no entry has matched yet; the available version 9.9.9 only fills the
// field.
SoftwareProduct product (const juce::String& name, const juce::String& version = "9.9.9")
{
    SoftwareProduct p;
    p.name = name;
    p.version = version;
    return p;
}
} // namespace

// Entries as installers leave them in the system's registry: found in both views, the 64-bit one's
// key path read last.
TEST_F (ApplicationDiscoveryTest, TheSixtyFourBitViewAndLaterEntriesWin)
{
    addEntry (uninstallKeyPaths[0], "Kelvra_is1", "Varno", "1.0.0");
    // This key path is read after uninstallKeyPaths[0], so its 2.0.0 overwrites the 1.0.0 above.
    addEntry (uninstallKeyPaths[1], "Kelvra_is1", "Varno", "2.0.0");
    addEntry (uninstallKeyPaths[0], "Quenra", "Varno", "3.0.0");
    addEntry (uninstallKeyPaths[0], "Quenra Expansion", "Varno", "3.5.0");
    // Without a DisplayVersion, Orvana counts as installed but keeps an empty version.
    addEntry (uninstallKeyPaths[1], "Orvana", "Varno", nullptr);
    // The publisher "Varno Audio" is not the maker, so Sylph stays not installed at "0.0.0" even
    // though its entry name matches.
    addEntry (uninstallKeyPaths[1], "Sylph_is1", "Varno Audio", "4.0");

    std::vector<SoftwareProduct> products{ product ("Kelvra"), product ("Quenra"), product ("Orvana"),
                                           product ("Sylph") };
    readInstalledVersions (products);

    EXPECT_TRUE (products[0].installed);
    EXPECT_EQ (products[0].installedVersion, "2.0.0");
    EXPECT_TRUE (products[1].installed);
    EXPECT_EQ (products[1].installedVersion, "3.5.0");
    EXPECT_TRUE (products[2].installed);
    EXPECT_EQ (products[2].installedVersion, "");
    EXPECT_FALSE (products[3].installed);
    EXPECT_EQ (products[3].installedVersion, "0.0.0");
}

TEST_F (ApplicationDiscoveryTest, ScanReportsTheRunningVersionAndLogsEveryProduct)
{
    addEntry (uninstallKeyPaths[1], "Kelvra_is1", "Varno", "2.0.0");

    std::vector<SoftwareProduct> products{ product ("Varno Tavik", "3.1.0"), product ("Kelvra", "2.1.0"),
                                           product ("Sylph", "4.0") };
    testing::LogCapture log;
    scanApplications (products, "3.0.15");

    // Only the own record's version is checked here; Sylph has no entry, so it logs as not
    // installed.
    EXPECT_EQ (products[0].installedVersion, "3.0.15");
    const std::vector<std::string> expected{
        "info --------Applications----------",
        "info Application: Varno Tavik installed: 3.0.15 / available: 3.1.0",
        "info Application: Kelvra installed: 2.0.0 / available: 2.1.0",
        "info Application: Sylph not installed / available: 4.0",
    };
    EXPECT_EQ (log.lines(), expected);
}
} // namespace varno::installed
