#pragma once

#include "app/MainMenus.h"
#include "platform/DesktopNotifier.h"
#include "products/KeepAwake.h"
#include "products/NetworkWatch.h"
#include "products/Notifications.h"
#include "settings/AppSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace varno
{
class WebComponent;
namespace products
{
class ProductOperations;
}

/** The application's only top-level window. Message thread only, except `hasJobs` (any thread)
    and `stopAllJobs` (any thread but the message thread).

    Its content is the `WebComponent` that shows the store page. Around it: the native title bar,
    the menu bar with the Products and Troubleshooting menus, the window's own look (black menus),
    and command 1, "Preferences..." on Ctrl+comma, which opens the preferences dialog (also asked
    for by the page). Closing the window runs the application's quit procedure. When an install,
    update, integrity check or uninstall ends while none of the application's windows is in front,
    the desktop shows a notice (see `desktopNoticeFor`). While a job runs, the machine does not go
    to sleep (see `products::KeepAwake`); downloads follow the network and the machine's sleep (see
    `products::NetworkWatch`). The first size
    follows the display's work area; the window keeps its position and size under
    "lastMainWindowPos" in the settings file, written when the window goes. */
class MainWindow : public juce::DocumentWindow,
                   public juce::MenuBarModel,
                   public juce::ComponentListener,
                   public juce::LookAndFeel_V4,
                   public juce::ApplicationCommandTarget
{
public:
    /** `settings` is copied; its settings file must stay alive while the window exists (the
        application shares it, so that job workers that outlive the window keep it alive too). */
    MainWindow (const juce::String& name, const AppSettings& settings, bool debugMode,
                const juce::String& userAgentSuffix);
    ~MainWindow() override;

    void closeButtonPressed() override;

    /** True while the job table holds a running or paused job. */
    bool hasJobs() const;

    /** Stops every job (as paused when `keepTempFiles`) and returns once the job table is empty. */
    void stopAllJobs (bool keepTempFiles);

    /** Opens `url` in the web view. */
    void goToURL (const juce::URL& url);

    /** Opens the preferences dialog, unless it is open already. */
    void showPreferences();

    /** Asks where to save a support bundle (offering "varno-tavik-support-<date>.tar.gz" in the
        home folder), then writes it there on a thread of its own and says where it went, or why
        it could not be written, in a message box. One at a time: while one is asked for or
        written, this does nothing. */
    void saveSupportBundle();

    /** Pauses every running job, this window's and those of the other programs that run jobs
        (tavik-tool install and verify, other instances); their files stay for a resume, also after
        a restart. */
    void pauseAllJobs();
    /** Runs again every job that this window or the other programs keep paused. */
    void resumeAllJobs();

    /** Shows the desktop notice for an operation that ended, unless the application is in front. */
    void noticeOperationEnd (const products::OperationEnd& end);

    AppSettings& getAppSettings() { return appSettings; }
    WebComponent& getWebComponent() { return *webComponent; }
    /** The product operations the window's page uses; shared with what may outlive the window (the
        quitting thread), for which they stay usable, closed, once the page has gone. */
    const std::shared_ptr<products::ProductOperations>& getProductOperations() { return productOperations; }
    juce::ApplicationCommandManager& getCommandManager() { return commandManager; }

    /** The preferences dialog while it is open, else null. */
    juce::DialogWindow* getPreferencesWindow() const { return preferencesWindow.getComponent(); }

    /** The first size for a display whose work area is `workArea` (none: no main display). */
    static juce::Rectangle<int> firstSize (std::optional<juce::Rectangle<int>> workArea);

    static constexpr int minimumWidth = 1024;
    static constexpr int minimumHeight = 768;
    static constexpr int maximumSize = 10000;
    static constexpr juce::CommandID showPreferencesCommand = 1;
    /** F10: opens the first menu of the menu bar, whose menus the arrow keys then walk. */
    static constexpr juce::CommandID showMenusCommand = 2;

    /** The page keeps the keyboard whenever the window is active. */
    void activeWindowStatusChanged() override;

    // Menu bar
    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int topLevelMenuIndex, const juce::String& menuName) override;
    void menuItemSelected (int menuItemID, int topLevelMenuIndex) override;

    /** What the Products menu shows: free space on the two folders' volumes, less what the jobs
        in the table will still take. */
    MainMenus::SpaceFigures spaceFigures();

    // The preferences dialog going away rebuilds the menus (new folders).
    void componentBeingDeleted (juce::Component& component) override;

    // Look: black menus
    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;
    void drawMenuBarBackground (juce::Graphics& g, int width, int height, bool isMouseOverBar,
                                juce::MenuBarComponent& menuBar) override;
    void drawMenuBarItem (juce::Graphics& g, int width, int height, int itemIndex, const juce::String& itemText,
                          bool isMouseOverItem, bool isMenuOpen, bool isMouseOverBar,
                          juce::MenuBarComponent& menuBar) override;

    // Commands
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commandIds) override;
    void getCommandInfo (juce::CommandID commandId, juce::ApplicationCommandInfo& result) override;
    bool perform (const juce::ApplicationCommandTarget::InvocationInfo& info) override;

private:
    void writeSupportBundle (const juce::File& destination);

    struct CommandEntry
    {
        juce::ApplicationCommandInfo info;
        std::function<void()> action;
    };

    AppSettings appSettings;
    std::shared_ptr<products::ProductOperations> productOperations;
    WebComponent* webComponent = nullptr; // owned by the window as its content
    juce::ApplicationCommandManager commandManager;
    std::map<juce::CommandID, CommandEntry> commands;
    juce::Component::SafePointer<juce::DialogWindow> preferencesWindow;
    juce::PropertiesFile* properties;

    std::atomic<bool> noticeFailureLogged{ false }; // written by the notifier's thread, declared before it
    platform::DesktopNotifier notifier;
    std::unique_ptr<products::KeepAwake> keepAwake;       // over the web component's job table, goes before it
    std::unique_ptr<products::NetworkWatch> networkWatch; // the network and sleep, for the downloads

    /** Takes the pause-all and resume-all requests other programs send (platform::AllJobsRequests). */
    struct AllJobsRequestPoll : juce::Timer
    {
        std::function<void()> poll;
        void timerCallback() override { poll(); }
    } allJobsRequests;

    std::unique_ptr<juce::FileChooser> supportBundleChooser; // while the user chooses
    std::thread supportBundleWriter;                         // joined before the next one and at destruction
    bool supportBundleBusy = false;                          // message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
} // namespace varno
