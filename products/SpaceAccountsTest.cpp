/*
 * Checks that the space accounts clamp at the bottom of the int64 range instead of wrapping round.
 * The install and temporary folders share a scratch folder, and a stub reports 100 GiB free for
 * any folder. Each case fills a fresh job table with jobs carrying the given download and install
 * sizes, then reads both available figures.
 */
#include "products/SpaceAccounts.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>

namespace varno::products
{
namespace
{
constexpr auto int64Max = std::numeric_limits<juce::int64>::max();
constexpr auto int64Min = std::numeric_limits<juce::int64>::min();
} // namespace

// Reservations come from servers (a download's length) and the page: however large they are, and
// however many, what is left never wraps round into free space.
TEST (SpaceAccounts, HugeReservationsNeverWrapRoundIntoFreeSpace)
{
    varno::testing::ScratchFolder scratch ("space-accounts");
    auto options = settingsFileOptions();
    options.folderName = (scratch / "settings").getFullPathName();
    juce::PropertiesFile properties (options);
    AppSettings settings (&properties);
    settings.setInstallFolder (scratch / "install");
    settings.setTmpFolder (scratch / "tmp"); // on the install folder's volume: every claim counts on both
    JobTable table;
    // 100 << 30 is 107374182400 bytes, the free space every folder reports whatever jobs exist.
    const SpaceAccounts space (settings, table, [] (const juce::File&) { return juce::int64 (100) << 30; });

    struct Case
    {
        const char* what;
        std::vector<std::pair<juce::int64, juce::int64>> reservations; // download, install
        juce::int64 temporary, install;
    };
    // Ordinary case: a 1 MiB download and a 2 MiB install both fall on the one volume, so each
    // figure is 100 GiB less 3 MiB. Two largest downloads: 100 GiB less int64Max is still in
    // range, but taking int64Max again overflows and clamps to int64Min.
    const Case cases[] = {
        { "ordinary sizes",
          { { 1 << 20, 2 << 20 } },
          (juce::int64 (100) << 30) - (3 << 20),
          (juce::int64 (100) << 30) - (3 << 20) },
        { "two of the largest downloads", { { int64Max, 0 }, { int64Max, 0 } }, int64Min, int64Min },
        { "the largest install and download", { { int64Max, int64Max } }, int64Min, int64Min },
        { "a reservation below 0 frees nothing",
          { { -(juce::int64 (1) << 40), -(juce::int64 (1) << 40) } },
          juce::int64 (100) << 30,
          juce::int64 (100) << 30 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Cleared so each case counts only its own jobs.
        table.clear();
        for (const auto& [download, install] : c.reservations)
        {
            auto job = std::make_shared<Job>();
            // Numbers the jobs of a case 1, 2, … by how many the table already holds.
            job->productId = static_cast<juce::int64> (table.snapshot().size()) + 1;
            job->downloadSize = download;
            job->installSize = install;
            table.addJob (job);
        }
        EXPECT_EQ (space.availableTempSpace(), c.temporary);
        EXPECT_EQ (space.availableInstallSpace(), c.install);
    }
}
} // namespace varno::products
