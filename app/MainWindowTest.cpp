/*
 * Exercises the main window end to end: its title, size limits and remembered bounds, the
 * window-manager class and icon, the Ctrl+comma preferences dialog, the menu bar, a page script
 * that opens the preferences, and the lock that keeps the machine awake during a download. Each
 * test opens windows through the fixture, and they all read and write one properties file in a
 * scratch folder. A window stores its state when it is destroyed, so tests close a window by
 * ending its scope and then check the file or open a second window. Asynchronous results are
 * awaited with runMessageLoopUntil and a timeout in milliseconds.
 */
#include "app/AppIcon.h"
#include "base/JsonReader.h"
#include "app/MainWindow.h"
#include "app/PreferencesPanel.h"
#include "fileserver/FileServer.h"
#include "testing/PageServer.h"
#include "testing/StandInLogin.h"
#include "testing/TestDisplay.h"
#include "testing/TestSupport.h"
#include "web/WebComponent.h"

#include "packaging/AppIconData.h"

#include <gtest/gtest.h>

namespace varno
{
namespace
{
using testing::runMessageLoopUntil;

/** Windows without a browser (no helper program), so that nothing goes to the network. */
struct MainWindowFixture : ::testing::Test
{
    MainWindowFixture()
    {
        testing::ignoreXErrors();
        // The current helper path is kept so the destructor can put it back; the third setenv
        // argument 1 replaces any value already set.
        savedHelper = juce::SystemStats::getEnvironmentVariable ("TAVIK_WEBVIEW_HELPER", {});
        setenv ("TAVIK_WEBVIEW_HELPER", "/nonexistent/tavik-webview", 1);
    }
    ~MainWindowFixture() override
    {
        // An empty saved value is taken as "was unset", so the variable is removed; a variable
        // that was set to an empty string is removed too.
        savedHelper.isEmpty() ? unsetenv ("TAVIK_WEBVIEW_HELPER")
                              : setenv ("TAVIK_WEBVIEW_HELPER", savedHelper.toRawUTF8(), 1);
    }

    // Every call builds a new window over the same properties file, so a later window sees what an
    // earlier one stored when it was destroyed.
    std::unique_ptr<MainWindow> open()
    {
        return std::make_unique<MainWindow> ("Varno Tavik", AppSettings (&file), false, juce::String());
    }

    // Counts top-level desktop components that are dialog windows named "Preferences", so a test
    // can show that a second shortcut press opened no second dialog.
    int preferencesDialogsOnScreen() const
    {
        int count = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::Desktop::getInstance().getComponent (i)))
                count += dialog->getName() == "Preferences" ? 1 : 0;
        return count;
    }

    juce::String savedHelper;
    // Declared before `file` because members are built in declaration order and the file's path
    // lies inside this folder.
    testing::ScratchFolder folder{ "settings" };
    juce::PropertiesFile file{ folder / "Varno Tavik.settings", settingsFileOptions() };
};
} // namespace

TEST_F (MainWindowFixture, SizeLimitsAndTheRememberedPosition)
{
    juce::Rectangle<int> moved;
    {
        auto window = open();
        EXPECT_EQ (window->getName(), "Varno Tavik");
        EXPECT_TRUE (window->isUsingNativeTitleBar());
        EXPECT_EQ (window->getContentComponent(), &window->getWebComponent());
        const auto* limits = window->getConstrainer();
        ASSERT_NE (limits, nullptr);
        EXPECT_EQ (limits->getMinimumWidth(), 1024);
        EXPECT_EQ (limits->getMinimumHeight(), 768);
        EXPECT_EQ (limits->getMaximumWidth(), 10000);
        EXPECT_EQ (limits->getMaximumHeight(), 10000);

        // The expected first size comes from MainWindow::firstSize on the primary display's user
        // area, so the check holds on whatever display the test runs.
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        ASSERT_NE (display, nullptr);
        const auto expected = MainWindow::firstSize (display->userArea);
        EXPECT_EQ (window->getWidth(), expected.getWidth());
        EXPECT_EQ (window->getHeight(), expected.getHeight());

        // 1100 by 800 is above the 1024 by 768 minimum, so the constrainer keeps these bounds as
        // set.
        window->setBounds (40, 50, 1100, 800);
        moved = window->getBounds();
    }
    // The window was destroyed at the end of the block above, and that is what wrote its bounds
    // under lastMainWindowPos.
    EXPECT_TRUE (file.getValue ("lastMainWindowPos").isNotEmpty());
    // A new window on the same file opens at exactly the stored bounds.
    EXPECT_EQ (open()->getBounds(), moved);

    // A stored value that cannot be read as a window state is ignored, and the window falls back
    // to its first size.
    file.setValue ("lastMainWindowPos", "not a window state");
    const auto window = open();
    EXPECT_EQ (
        window->getWidth(),
        MainWindow::firstSize (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea).getWidth());
}

// The desktop groups the window with the application's desktop entry by its class and shows its
// icon; the title stays the application's name.
TEST_F (MainWindowFixture, TheWindowCarriesTheApplicationsClassAndIcon)
{
    auto window = open();
    EXPECT_EQ (window->getName(), "Varno Tavik");
    // The native handle is written as a 0x-prefixed hex number, the form that xprop's -id option
    // takes.
    const auto id = "0x" + juce::String::toHexString ((juce::pointer_sized_int) window->getWindowHandle());
    // Runs xprop for one property of the window and returns its trimmed output, or an empty string
    // if xprop cannot start, so the expectations fail instead of the test crashing.
    auto property = [&] (const char* name)
    {
        juce::ChildProcess xprop;
        return xprop.start (juce::StringArray{ "xprop", "-id", id, name }) ? xprop.readAllProcessOutput().trim()
                                                                           : juce::String();
    };
    // X11 WM_CLASS holds the instance name and then the class, and the class is the desktop id
    // from the packaging data.
    EXPECT_EQ (property ("WM_CLASS"),
               "WM_CLASS(STRING) = \"varno-tavik\", \"" + juce::String (AppIconData::desktopId) + "\"");
    // Only the header of the icon property is checked, which shows that a 128 by 128 image was
    // set; on failure the message shows the first 80 characters.
    EXPECT_TRUE (property ("_NET_WM_ICON").startsWith ("_NET_WM_ICON(CARDINAL) = \tIcon (128 x 128):"))
        << property ("_NET_WM_ICON").substring (0, 80);

    // The icon is drawn from its SVG: the tile's dark middle between amber bars, clear corners.
    const auto icon = applicationIcon (64);
    ASSERT_TRUE (icon.isValid());
    EXPECT_EQ (icon.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_GT (icon.getPixelAt (32, 48).getRed(), 200) << "the middle bar";
    EXPECT_LT (icon.getPixelAt (32, 20).getBrightness(), 0.25f) << "above the middle bar";
}

TEST_F (MainWindowFixture, CtrlCommaOpensOnePreferencesDialogWhoseClosingStoresItsValues)
{
    auto window = open();
    // In JUCE, commandModifier is the Ctrl key outside macOS.
    const juce::KeyPress ctrlComma (',', juce::ModifierKeys::commandModifier, 0);
    auto* keys = window->getCommandManager().getKeyMappings();
    ASSERT_TRUE (keys->containsMapping (MainWindow::showPreferencesCommand, ctrlComma));

    // The mapping runs the command, and the dialog may appear on a later turn of the message loop,
    // so the test waits up to 5000 ms.
    ASSERT_TRUE (keys->keyPressed (ctrlComma, window.get()));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window->getPreferencesWindow() != nullptr; }, 5000));
    auto* dialog = window->getPreferencesWindow();
    EXPECT_EQ (dialog->getName(), "Preferences");
    EXPECT_FALSE (dialog->isResizable());
    auto* panel = dynamic_cast<PreferencesPanel*> (dialog->getContentComponent());
    ASSERT_NE (panel, nullptr);

    // Again while it is open: nothing new.
    keys->keyPressed (ctrlComma, window.get());
    // A predicate that never holds just runs the message loop for 300 ms, long enough for any
    // second dialog to appear.
    runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_EQ (window->getPreferencesWindow(), dialog);
    EXPECT_EQ (preferencesDialogsOnScreen(), 1);

    // Untick Silent Install, close with Escape: stored as 0.
    std::function<void (juce::Component&)> untick = [&] (juce::Component& c)
    {
        // The search walks every descendant, because the boolean row sits inside the property
        // panel's nested components.
        if (auto* boolean = dynamic_cast<juce::BooleanPropertyComponent*> (&c);
            boolean != nullptr && c.getName() == "Silent Install")
            boolean->setState (false);
        for (auto* child : c.getChildren())
            untick (*child);
    };
    untick (*panel);
    // Escape is sent through the Component base. Closing the dialog destroys the panel, and the
    // panel's destructor is what writes the setting.
    EXPECT_TRUE (static_cast<juce::Component*> (dialog)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window->getPreferencesWindow() == nullptr; }, 5000));
    // Silent Install is on by default, so unticking it is a change and is stored as "0".
    EXPECT_EQ (file.getValue ("SilentInstall"), "0");
}

TEST_F (MainWindowFixture, MenuBarWithTheTwoMenusAndTheHttpLoggingSwitch)
{
    auto window = open();
    EXPECT_EQ (window->getMenuBarComponent() != nullptr, true);
    EXPECT_EQ (window->getMenuBarNames(), juce::StringArray ({ "Products", "Troubleshooting" }));

    const auto httpLoggingTicked = [&]
    {
        // Walks the Troubleshooting menu as it is built now and returns the HTTP logging item's
        // tick, or false if the item is missing.
        for (juce::PopupMenu::MenuItemIterator item (window->getMenuForIndex (1, "Troubleshooting")); item.next();)
            if (item.getItem().itemID == MainMenus::enableHttpLogging)
                return item.getItem().isTicked;
        return false;
    };
    EXPECT_FALSE (httpLoggingTicked());
    // The second argument is the top-level menu index, and 1 is Troubleshooting.
    window->menuItemSelected (MainMenus::enableHttpLogging, 1);
    EXPECT_TRUE (window->getAppSettings().httpLogging);
    EXPECT_TRUE (httpLoggingTicked());
    window->menuItemSelected (MainMenus::enableHttpLogging, 0); // a Products item: nothing
    EXPECT_TRUE (window->getAppSettings().httpLogging);

    int productItems = 0;
    for (juce::PopupMenu::MenuItemIterator item (window->getMenuForIndex (0, "Products")); item.next();)
        productItems += item.getItem().itemID != 0 ? 1 : 0;
    EXPECT_EQ (productItems, 4); // the two space lines, Pause all, Resume all
    // A menu index past the two real menus gives an empty menu.
    EXPECT_EQ (window->getMenuForIndex (2, {}).getNumItems(), 0);
}

TEST_F (MainWindowFixture, ThePageOpensThePreferencesThroughTheCommand)
{
    // Unlike the other tests, this one unsets the helper variable so the window can start its
    // browser.
    unsetenv ("TAVIK_WEBVIEW_HELPER");
    testing::PageServer server;
    server.setPage ("/", "<!doctype html><script>window.addEventListener ('load', function () { "
                         "clientPreferences (); });</script>");
    // Points the window's page at the local server. On load, the page calls clientPreferences,
    // which must reach the same command as Ctrl+comma.
    file.setValue ("PageBaseUrl", server.getBaseUrl() + "/");

    auto window = open();
    ASSERT_TRUE (window->getWebComponent().getWebView().hasBrowser());
    // The timeout is long because starting the browser and loading the page both come before the
    // call.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window->getPreferencesWindow() != nullptr; }, 30000))
        << "the page's clientPreferences did not open the dialog";
}

TEST_F (MainWindowFixture, WhileADownloadRunsTheMachineIsKeptAwake)
{
    // A private D-Bus daemon; the login manager served on it records each lock taken, with its
    // reason, its owner and whether it has been released.
    testing::PrivateBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty()) << "dbus-daemon did not start";
    testing::StandInLoginManager logind (bus.address);
    ASSERT_TRUE (logind.ok);
    // Points DBUS_SYSTEM_BUS_ADDRESS at the private bus for the test's scope. The default "\x01"
    // tells an unset variable from a set one, so the destructor can restore the old state. `name`
    // is declared before `saved` because `saved` reads it during initialisation.
    struct SystemBus
    {
        explicit SystemBus (const juce::String& address) { setenv (name, address.toRawUTF8(), 1); }
        ~SystemBus() { saved == "\x01" ? unsetenv (name) : setenv (name, saved.toRawUTF8(), 1); }
        const char* const name = "DBUS_SYSTEM_BUS_ADDRESS";
        const juce::String saved = juce::SystemStats::getEnvironmentVariable (name, "\x01");
    } systemBus (bus.address);

    // An archive whose download stops short of its end until the test lets it go on.
    testing::writeBytes ((folder / "served").getChildFile ("Strings.rar"), std::string (100000, 'x'));
    FileServer files (folder / "served", "/files/");
    files.start();
    // Holding the server keeps the 100000-byte download from finishing, so the job and its lock
    // stay alive for the checks below.
    files.holdAt = 1000;
    // The install and temporary folders point into the scratch folder, so downloads stay inside
    // it.
    file.setValue ("InstallFolder", (folder / "install").getFullPathName());
    file.setValue ("TmpFolder", (folder / "tmp").getFullPathName());
    // The product's file link points at the served archive; its id 7 is what clientCancel uses
    // below.
    const auto product = readJson (
        R"({"type": "sound", "id": 7, "name": "Strings", "version": "1.0.0", "files": [{"name": "Strings.zyb", )"
        R"("size": 100000, "link": ")"
        + juce::String (files.url ("Strings.rar")) + "\"}]}");

    {
        auto window = open();
        auto& operations = *window->getProductOperations();
        operations.clientDownload (product);
        // Starting the download takes exactly one lock. Its reason is built from the product name,
        // and its owner is the application's name.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return logind.locks().size() == 1; }, 20000));
        EXPECT_EQ (logind.locks()[0].why, "Installing Strings");
        EXPECT_EQ (logind.locks()[0].who, "Varno Tavik");
        EXPECT_FALSE (logind.locks()[0].released);

        // Cancelled: the lock goes while the window stays.
        operations.clientCancel (7);
        // Cancelling finishes asynchronously, so the test waits until the job list is empty and
        // the lock is released.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! window->hasJobs() && logind.locks()[0].released; }, 20000));

        operations.clientDownload (product);
        // The second download's lock is a new, second entry, and the released first one stays in
        // the record.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return logind.locks().size() == 2; }, 20000));
        EXPECT_FALSE (logind.locks()[1].released);
    }
    // The window went with the job still running (as when the application ends): so did the lock.
    EXPECT_TRUE (runMessageLoopUntil ([&] { return logind.locks()[1].released; }, 5000));
}
} // namespace varno
