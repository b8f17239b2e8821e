/*
 * Tests readInstalledVersions and scanApplications against Uninstall entries written into the
 * registry. Each test adds entries with addEntry under uninstallKeyPaths, runs the code on
 * products built by product, and relies on TearDown to delete both key paths so no entry outlives
 * its test.
 */
#include "installed/ApplicationDiscovery.h"
#include "testing/LogCapture.h"
#include "installed/UninstallEntries.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

namespace varno::installed
{
using platform::Registry;

namespace
{
class ApplicationDiscoveryTest : public ::testing::Test
{
protected:
    // Deletes each whole key path in its view; the case loop below also calls it after every case,
    // so one case's entry cannot match in the next.
    void TearDown() override
    {
        for (const auto& keyPath : uninstallKeyPaths)
            Registry::deleteKey (juce::String ("HKEY_LOCAL_MACHINE\\") + keyPath.path, keyPath.view);
    }

    /** An entry with a publisher and, unless it is null, a DisplayVersion. */
    static void addEntry (const UninstallKeyPath& keyPath, const juce::String& entry, const juce::String& publisher,
                          const char* displayVersion)
    {
        // The trailing backslash lets a value name be appended, so Publisher and DisplayVersion
        // land inside the entry's own key.
        const auto key = juce::String ("HKEY_LOCAL_MACHINE\\") + keyPath.path + "\\" + entry + "\\";
        ASSERT_TRUE (Registry::setValue (key + "Publisher", publisher, keyPath.view));
        if (displayVersion != nullptr)
        {
            ASSERT_TRUE (Registry::setValue (key + "DisplayVersion", displayVersion, keyPath.view));
        }
    }

    // The available version 9.9.9 only fills the field; the tests check installedVersion, which
    // they expect to stay "0.0.0" unless an entry matches.
    static SoftwareProduct product (const juce::String& name, const juce::String& version = "9.9.9")
    {
        SoftwareProduct p;
        p.name = name;
        p.version = version;
        return p;
    }
};
} // namespace

TEST_F (ApplicationDiscoveryTest, MatchesEntriesByNamePrefixAndPublisher)
{
    struct Case
    {
        const char* entry;
        const char* product;
        const char* publisher;
        bool matches;
    };
    // The publisher compares without letter case but must be the whole name, so "Varno Audio" and
    // the empty publisher fail. The entry name must begin with the product name once spaces are
    // ignored: "Kelvra Expansion", "KelvraPro" and "Kelvra Pro_is1" match, while "Kel" is too
    // short.
    const Case cases[] = {
        { "Kelvra_is1", "Kelvra", "Varno", true },        { "Kelvra_is1", "Kelvra", "VARNO", true },
        { "Kelvra_is1", "Kelvra", "Varno Audio", false }, { "Kelvra_is1", "Kelvra", "", false },
        { "Kelvra Expansion", "Kelvra", "Varno", true },  { "KelvraPro", "Kelvra Pro", "Varno", true },
        { "Kelvra Pro_is1", "KelvraPro", "Varno", true }, { "Kel", "Kelvra", "Varno", false },
        { "Quenra", "Kelvra", "Varno", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.entry) + " / " + c.product + " / " + c.publisher);
        addEntry (uninstallKeyPaths[1], c.entry, c.publisher, "1.0");
        std::vector<SoftwareProduct> products{ product (c.product) };
        readInstalledVersions (products);
        EXPECT_EQ (products[0].installed, c.matches);
        EXPECT_EQ (products[0].installedVersion, c.matches ? "1.0" : "0.0.0");
        TearDown();
    }
}

TEST_F (ApplicationDiscoveryTest, TheSixtyFourBitViewAndLaterEntriesWin)
{
    // Kelvra has an entry in both key paths; the expected 2.0.0 comes from uninstallKeyPaths[1],
    // which is read second and overwrites this 1.0.0.
    addEntry (uninstallKeyPaths[0], "Kelvra_is1", "Varno", "1.0.0");
    addEntry (uninstallKeyPaths[1], "Kelvra_is1", "Varno", "2.0.0");
    // Both Quenra entries match; the expected 3.5.0 needs "Quenra Expansion" to be enumerated
    // after "Quenra".
    addEntry (uninstallKeyPaths[0], "Quenra", "Varno", "3.0.0");
    addEntry (uninstallKeyPaths[0], "Quenra Expansion", "Varno", "3.5.0");
    // With no DisplayVersion, Orvana still counts as installed, but with an empty version; Sylph
    // has no entry and keeps "0.0.0".
    addEntry (uninstallKeyPaths[1], "Orvana", "Varno", nullptr);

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
    addEntry (uninstallKeyPaths[1], "Orvana", "Varno", nullptr);

    std::vector<SoftwareProduct> products{ product ("Varno Tavik", "3.1.0"), product ("Kelvra", "2.1.0"),
                                           product ("Orvana", "1.0"), product ("Sylph", "4.0") };
    testing::LogCapture log;
    scanApplications (products, "3.0.15");

    // The running version goes into installedVersion only; installed stays false because no entry
    // names "Varno Tavik".
    EXPECT_FALSE (products[0].installed);
    EXPECT_EQ (products[0].installedVersion, "3.0.15");
    // Orvana's empty version prints with nothing after "installed:", since only "0.0.0" logs as
    // not installed.
    const std::vector<std::string> expected{
        "info --------Applications----------",
        "info Application: Varno Tavik installed: 3.0.15 / available: 3.1.0",
        "info Application: Kelvra installed: 2.0.0 / available: 2.1.0",
        "info Application: Orvana installed:  / available: 1.0",
        "info Application: Sylph not installed / available: 4.0",
    };
    EXPECT_EQ (log.lines(), expected);
}

TEST_F (ApplicationDiscoveryTest, ALongEntryNameEndsTheEnumeration)
{
    addEntry (uninstallKeyPaths[1], "Kelvra_is1", "Varno", "2.0.0");
    addEntry (uninstallKeyPaths[0], "Kelvra_is1", "Varno", "1.0.0");
    // This 260-character name in uninstallKeyPaths[1] is expected to end that path's enumeration
    // before Kelvra_is1 is read, leaving 1.0.0 from uninstallKeyPaths[0].
    addEntry (uninstallKeyPaths[1], "A" + juce::String::repeatedString ("a", 259), "Varno", "5.0");

    std::vector<SoftwareProduct> products{ product ("Kelvra") };
    readInstalledVersions (products);
    EXPECT_EQ (products[0].installedVersion, "1.0.0"); // the 64-bit key path ends before its entry
}
} // namespace varno::installed
