// The machine is kept awake while jobs run: real install jobs against the local file server, a
// stand-in login manager on a private bus that hands out the locks and sees them closed.

#include "products/KeepAwake.h"
#include "products/test/ProductFixture.h"
#include "testing/LogCapture.h"
#include "testing/StandInLogin.h"

namespace varno::products
{
namespace
{
platform::SleepInhibitor::Options inhibitorOn (const juce::String& busAddress)
{
    platform::SleepInhibitor::Options options;
    options.busAddress = busAddress;
    options.who = "Varno Tavik";
    return options;
}
} // namespace

class KeepAwakeTest : public testing::ProductFixture
{
protected:
    /** Two banks whose downloads stop short of their end until `files->holdAt` is cleared. */
    void startTwoHeldDownloads()
    {
        serveArchive ("Strings.rar", { "Strings.zyb" }, 100000);
        serveArchive ("Pads.rar", { "Pads.zyb" }, 100000, {}, 5);
        files->holdAt = 2000;
        call ("clientDownload", soundBank (1, "Strings", { "Strings.zyb" }, "Strings.rar"));
        ASSERT_TRUE (waitFor ([&] { return ! lockReasons().isEmpty(); }));
        call ("clientDownload", soundBank (2, "Pads", { "Pads.zyb" }, "Pads.rar"));
    }

    juce::StringArray lockReasons() const
    {
        juce::StringArray reasons;
        if (logind != nullptr)
            for (const auto& lock : logind->locks())
                reasons.add (juce::String (lock.why) + (lock.released ? " (released)" : ""));
        return reasons;
    }

    varno::testing::PrivateBus bus;
    std::unique_ptr<varno::testing::StandInLoginManager> logind;
};

TEST_F (KeepAwakeTest, ALockNamingTheRunningProductsIsHeldUntilNoneRuns)
{
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon did not start";
    logind = std::make_unique<varno::testing::StandInLoginManager> (bus.address);
    ASSERT_TRUE (logind->ok);
    KeepAwake awake (ops->getJobTable(), inhibitorOn (bus.address));

    startTwoHeldDownloads();
    ASSERT_TRUE (waitFor ([&] { return lockReasons().size() == 2 && lockReasons()[0].endsWith ("(released)"); }))
        << lockReasons().joinIntoString ("\n");
    EXPECT_EQ (lockReasons(), juce::StringArray ("Installing Strings (released)", "Installing Strings, Pads"));
    const auto lock = logind->locks()[1];
    EXPECT_EQ (lock.what, "sleep:idle");
    EXPECT_EQ (lock.who, "Varno Tavik");
    EXPECT_EQ (lock.mode, "block");

    // A paused job does not keep the machine awake.
    call ("clientPause", "1");
    ASSERT_TRUE (waitFor ([&] { return lockReasons().size() == 3 && lockReasons()[1].endsWith ("(released)"); }))
        << lockReasons().joinIntoString ("\n");
    EXPECT_EQ (lockReasons()[2], "Installing Pads");

    // The last running job ends: the lock goes, though the paused job stays in the table.
    files->holdAt = -1;
    ASSERT_TRUE (waitFor ([&] { return installFolder.getChildFile ("Pads.zyb").existsAsFile(); }));
    ASSERT_TRUE (waitFor ([&] { return lockReasons()[2].endsWith ("(released)"); }))
        << lockReasons().joinIntoString ("\n");
    EXPECT_TRUE (ops->hasJobs());
    EXPECT_EQ (lockReasons().size(), 3);

    // Resumed, it holds one again until it ends.
    files->holdAt = 50000;
    call ("clientResume", "1");
    ASSERT_TRUE (waitFor ([&] { return lockReasons().size() == 4; })) << lockReasons().joinIntoString ("\n");
    EXPECT_EQ (lockReasons()[3], "Installing Strings");
    files->holdAt = -1;
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_TRUE (waitFor ([&] { return lockReasons()[3].endsWith ("(released)"); }));
}

TEST_F (KeepAwakeTest, WithoutALoginManagerTheJobsRunAndTheLogSaysSoOnce)
{
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon did not start";
    varno::testing::LogCapture log;
    {
        KeepAwake awake (ops->getJobTable(), inhibitorOn (bus.address));
        serveArchive ("Strings.rar", { "Strings.zyb" }, 100000);
        serveArchive ("Pads.rar", { "Pads.zyb" }, 100000, {}, 5);
        files->holdAt = 2000;
        call ("clientDownload", soundBank (1, "Strings", { "Strings.zyb" }, "Strings.rar"));
        ASSERT_TRUE (waitFor ([&] { return files->bytesServed >= 2000; }));
        call ("clientDownload", soundBank (2, "Pads", { "Pads.zyb" }, "Pads.rar"));
        // Two reasons asked for, two refusals.
        ASSERT_TRUE (waitFor ([&] { return files->bytesServed >= 4000; }));
        waitFor ([] { return false; }, 1500);
        files->holdAt = -1;
        ASSERT_TRUE (waitUntilIdle());
    }
    EXPECT_TRUE (installFolder.getChildFile ("Strings.zyb").existsAsFile());
    EXPECT_TRUE (installFolder.getChildFile ("Pads.zyb").existsAsFile());
    int said = 0;
    for (const auto& line : log.lines())
        said += juce::String (line).startsWith ("info The machine may go to sleep while jobs run: the login manager "
                                                "did not grant the lock: ");
    EXPECT_EQ (said, 1) << "said once";
}
} // namespace varno::products
