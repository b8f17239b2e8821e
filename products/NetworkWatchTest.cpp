// Installs that outlive a sleep of the machine and a network that goes away or is metered: real
// install jobs against the local file server, a stand-in login manager on a private bus that
// announces sleep and wake, and the network's state driven as the desktop's monitor would.

#include "products/NetworkWatch.h"
#include "products/test/ProductFixture.h"
#include "testing/StandInLogin.h"
#include "transfer/NetworkConditions.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace varno::products
{
class NetworkWatchTest : public testing::ProductFixture
{
protected:
    ~NetworkWatchTest() override
    {
        transfer::setNetworkState ({});
        transfer::setMeteredDownloadsAllowed (false);
    }

    /** Starts the install of a bank whose download holds after `heldAt` bytes. */
    void startHeldInstall (juce::int64 heldAt)
    {
        serveArchive ("Strings.rar", { "Strings.zyb" }, 100000);
        files->holdAt = heldAt;
        call ("clientDownload", soundBank (1, "Strings", { "Strings.zyb" }, "Strings.rar"));
    }

    /** The job's entry in the download data the page is sent now. */
    juce::var pageData()
    {
        const auto jobs = ops->getJobTable().snapshot();
        return jobs.empty() ? juce::var() : Notifications::downloadDataOf (*jobs.front());
    }

    std::vector<std::string> archiveRanges() const
    {
        std::vector<std::string> ranges;
        for (const auto& request : files->requests())
            if (request.method == "GET" && request.path.find ("Strings.rar") != std::string::npos)
                ranges.push_back (request.range);
        return ranges;
    }
};

TEST_F (NetworkWatchTest, AfterTheMachineWokeTheDownloadConnectsAgainAndTheInstallEndsIntact)
{
    varno::testing::PrivateBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon did not start";
    varno::testing::StandInLoginManager logind (bus.address);
    ASSERT_TRUE (logind.ok);
    NetworkWatch watch ({ bus.address, false });
    ASSERT_TRUE (waitFor ([&] { return watch.isListeningForSleep(); }));

    startHeldInstall (2000);
    ASSERT_TRUE (waitFor ([&] { return archiveRanges().size() == 1 && files->bytesServed >= 2000; }));

    // The connection held across the sleep is given up for a new one that asks for the rest.
    ASSERT_TRUE (logind.prepareForSleep (true));
    ASSERT_TRUE (logind.prepareForSleep (false));
    ASSERT_TRUE (waitFor ([&] { return archiveRanges().size() == 2; }));
    files->holdAt = -1;
    ASSERT_TRUE (waitUntilIdle());

    EXPECT_THAT (archiveRanges(), ElementsAre ("", "bytes=2000-"));
    EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("\"installSuccess\"")));
    EXPECT_TRUE (installFolder.getChildFile ("Strings.zyb").existsAsFile());
}

TEST_F (NetworkWatchTest, AJobWaitingForTheNetworkStaysDownloadingWithNoSpeedAndSaysWhy)
{
    struct Case
    {
        const char* name;
        transfer::NetworkState state;
        const char* waiting;
        std::function<void()> letGo;
    };
    const Case cases[] = {
        { "no network",
          { false, false },
          "Waiting for a network connection",
          [] {
              transfer::setNetworkState ({ true, false });
          } },
        { "metered network",
          { true, true },
          "the network connection is metered",
          [] { transfer::setMeteredDownloadsAllowed (true); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        installFolder.getChildFile ("Strings.zyb").deleteFile();
        const auto servedBefore = files->bytesServed.load();
        startHeldInstall (2000);
        ASSERT_TRUE (waitFor ([&] { return files->bytesServed >= servedBefore + 2000; }));
        const auto before = archiveRanges().size();

        transfer::setNetworkState (c.state);
        ASSERT_TRUE (waitFor ([&] { return pageData().hasProperty ("waiting"); }));
        files->holdAt = -1; // the server would go on; the job must not
        waitFor ([] { return false; }, 1000);
        const auto data = pageData();
        EXPECT_EQ (data["status"].toString(), "Downloading");
        EXPECT_EQ (static_cast<double> (data["speed"]), 0.0);
        EXPECT_FALSE (static_cast<bool> (data["paused"]));
        EXPECT_THAT (data["waiting"].toString().toStdString(), HasSubstr (c.waiting));
        EXPECT_EQ (archiveRanges().size(), before);
        EXPECT_TRUE (page.notifications().empty());

        c.letGo();
        ASSERT_TRUE (waitUntilIdle());
        EXPECT_THAT (page.notifications(), ElementsAre (HasSubstr ("\"installSuccess\"")));
        EXPECT_THAT (archiveRanges().back(), ::testing::StartsWith ("bytes="));
        EXPECT_FALSE (pageData().hasProperty ("waiting"));
        transfer::setNetworkState ({});
        page.clear();
        restart();
    }
}
} // namespace varno::products
