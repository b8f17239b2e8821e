// Desktop notices for operations that end: the texts, and a real window whose job ends while it is
// not in front, with a stand-in notification service on a private bus (and with none at all).

#include "app/DesktopNotices.h"
#include "app/MainWindow.h"
#include "base/JsonReader.h"
#include "testing/LogCapture.h"
#include "testing/StandInNotifications.h"
#include "testing/TestDisplay.h"
#include "testing/TestSupport.h"
#include "web/WebComponent.h"

#include <gtest/gtest.h>

namespace varno
{
namespace
{
using products::OperationEnd;
using products::ProductOperation;

/** A main window without a browser, over a settings file of its own, made while the environment
    names `busAddress` (empty: no session bus at all) as the session bus. */
struct NoticeWindow
{
    explicit NoticeWindow (const juce::String& busAddress)
    {
        testing::ignoreXErrors();
        // Keeps each variable's current value, with "\x01" marking one that is not set, so the
        // destructor can later either restore it or unset it.
        for (const auto* name : names)
            saved.add (juce::SystemStats::getEnvironmentVariable (name, "\x01"));
        // A helper path that cannot exist, for the browser-less window.
        setenv ("TAVIK_WEBVIEW_HELPER", "/nonexistent/tavik-webview", 1);
        // An empty address removes the variable entirely, so no session bus can be found.
        busAddress.isEmpty() ? unsetenv ("DBUS_SESSION_BUS_ADDRESS")
                             : setenv ("DBUS_SESSION_BUS_ADDRESS", busAddress.toRawUTF8(), 1);
        // Points the runtime folder into the scratch folder, so nothing the window places there
        // lands in the real one.
        setenv ("XDG_RUNTIME_DIR", folder.get().getFullPathName().toRawUTF8(), 1);
        file.setValue ("InstallFolder", (folder / "install").getFullPathName());
        // The window is made only after the variables are set, so anything it reads from the
        // environment while starting sees the test's values.
        window = std::make_unique<MainWindow> ("Varno Tavik", AppSettings (&file), false, juce::String());

        // Once the window is mapped and has settled, the user turns to another application.
        testing::runMessageLoopUntil ([] { return false; }, 500);
        testing::focusNoWindow();
    }

    ~NoticeWindow()
    {
        // The window is destroyed before the variables are restored, so its shutdown still sees
        // the test's environment.
        window.reset();
        for (int i = 0; i < saved.size(); ++i)
            saved[i] == "\x01" ? unsetenv (names[i]) : setenv (names[i], saved[i].toRawUTF8(), 1);
    }

    /** Uninstalls a sound bank that is not there: an operation that ends at once, with success. */
    void uninstall (const juce::String& name)
    {
        // The name is spliced into the JSON text as is, so it must not contain a quote.
        auto product =
            readJson (R"({"type": "sound", "id": 7, "name": ")" + name + R"(", "files": [{"name": "Strings.zyb"}]})");
        window->getProductOperations()->clientDelete (product);
    }

    // `saved` is filled in this same order, so `saved[i]` belongs to `names[i]`.
    static constexpr const char* names[] = { "TAVIK_WEBVIEW_HELPER", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR" };
    juce::StringArray saved;
    // Members are built in declaration order: the folder exists before the settings file, and the
    // file before the window that holds a pointer to it.
    testing::ScratchFolder folder{ "notices" };
    juce::PropertiesFile file{ folder / "Varno Tavik.settings", settingsFileOptions() };
    std::unique_ptr<MainWindow> window;
};
} // namespace

// Each case is checked twice: out of front it must give exactly its title and body, and in front
// it must give nothing.
TEST (DesktopNotices, EachOperationHasItsTextAndNoneShowsInFront)
{
    struct Case
    {
        OperationEnd end;
        const char* summary;
        const char* body;
    };
    // The expected texts show that a failure's body is its error, while success has a fixed line,
    // except for uninstalls.
    const Case cases[] = {
        { { 1, "Strings", ProductOperation::Install, false, {} }, "Strings is installed", "Ready to use." },
        { { 1, "Strings", ProductOperation::Install, false, "Not enough space" },
          "Strings was not installed",
          "Not enough space" },
        { { 1, "Strings", ProductOperation::Install, true, {} }, "Strings is up to date", "Ready to use." },
        { { 1, "Strings", ProductOperation::Install, true, "CURL: timeout" },
          "Strings was not updated",
          "CURL: timeout" },
        { { 1, "Strings", ProductOperation::Check, false, {} },
          "Strings passed its integrity check",
          "All its files are intact." },
        { { 1, "Strings", ProductOperation::Check, false, "Integrity Error file: /b/Strings.zyb" },
          "Strings failed its integrity check",
          "Integrity Error file: /b/Strings.zyb" },
        { { 1, "Kelvra", ProductOperation::Uninstall, false, {} }, "Kelvra is uninstalled", "" },
        { { 1, "Kelvra", ProductOperation::Uninstall, false, "exit code 3" },
          "Kelvra was not uninstalled",
          "exit code 3" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.summary);
        EXPECT_EQ (desktopNoticeFor (c.end, false), (DesktopNotice{ c.summary, c.body }));
        EXPECT_EQ (desktopNoticeFor (c.end, true), std::nullopt);
    }
}

TEST (DesktopNotices, AnOperationThatEndsWhileTheWindowIsNotInFrontIsNoticed)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "needs an X display: run the tests through ./tavik test";
    // An empty address means the bus daemon did not start.
    testing::PrivateBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon did not start";
    testing::StandInNotificationService service (bus.address, true);
    ASSERT_TRUE (service.ok);

    NoticeWindow notices (bus.address);
    // The operation starts only once focus has gone, because a notice for an application in front
    // is suppressed.
    ASSERT_TRUE (testing::runMessageLoopUntil ([] { return ! applicationInFront(); }, 5000));
    notices.uninstall ("Strings");

    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return ! service.notices().empty(); }, 10000));
    const auto received = service.notices();
    // Exactly one notice must arrive for the single uninstall.
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0].summary, "Strings is uninstalled");
    EXPECT_EQ (received[0].application, "Varno Tavik");
}

TEST (DesktopNotices, WithoutASessionBusNothingFailsAndTheLogSaysWhy)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "needs an X display: run the tests through ./tavik test";
    testing::LogCapture log;
    // An empty address unsets the bus variable, so the window runs without any session bus.
    NoticeWindow notices ({});
    ASSERT_TRUE (testing::runMessageLoopUntil ([] { return ! applicationInFront(); }, 5000));
    notices.uninstall ("Strings");
    // A second operation checks that the missing bus does not stop later operations from ending
    // and being logged.
    notices.uninstall ("Pads");

    const std::string said = "info Desktop notices are not shown: no session bus";
    // The reason is logged as an info line, and no failure reaches the operations.
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return log.contains (said); }, 10000));
    EXPECT_TRUE (log.contains ("info Strings uninstalled with success"));
    EXPECT_TRUE (log.contains ("info Pads uninstalled with success"));
}
} // namespace varno
