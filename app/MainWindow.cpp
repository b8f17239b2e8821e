/*
 * Builds and runs the main window. The constructor wires the web content to shared product
 * operations, keeps the machine awake during jobs, watches the network, polls every 250 ms for
 * pause-all and resume-all requests from other programs, sizes the window and registers two
 * keyboard commands. Menu contents and most actions come from MainMenus; pause all, resume all and
 * the support bundle run here. A support bundle goes from an asynchronous file chooser, through
 * `callAsync`, to a writer thread and back to the message thread for a message box, with
 * `supportBundleBusy` and `SafePointer` guarding each step. The destructor releases these parts in
 * an order that keeps each one's users alive.
 */
#include "app/MainWindow.h"

#include "app/AppIcon.h"
#include "settings/AppInfo.h"
#include "app/DesktopNotices.h"
#include "app/PreferencesPanel.h"
#include "packaging/AppIconData.h"
#include "platform/AllJobsRequests.h"
#include "products/ProductOperations.h"
#include "support/SupportBundle.h"
#include "transfer/DownloadRate.h"
#include "transfer/LanPeers.h"
#include "transfer/NetworkConditions.h"
#include "web/WebComponent.h"

#include <spdlog/spdlog.h>

namespace varno
{
namespace
{
// The destructor stores the window state under this key and the constructor restores it.
const char* const windowPositionKey = "lastMainWindowPos";

/** Hands the stored download speed limit, the LAN peers, and whether downloads may use a metered
    network, to the transfers. */
void applyDownloadRateLimit (const AppSettings& settings)
{
    // The limit is stored in MiB and turned into bytes per second; metered downloads are allowed
    // only for `downloadAnyway`, and any other choice keeps them off.
    transfer::setDownloadRateLimit (transfer::bytesPerSecondFromMiB (settings.getMaxDownloadRate()));
    transfer::setLanPeers (settings.getLanPeers());
    transfer::setMeteredDownloadsAllowed (settings.getMeteredConnections()
                                          == AppSettings::MeteredConnections::downloadAnyway);
}

// Names the application to the desktop notification service by its name and desktop id.
platform::DesktopNotifier::Options notifierOptions()
{
    platform::DesktopNotifier::Options options;
    options.applicationName = AppInfo::name;
    options.desktopId = AppIconData::desktopId;
    return options;
}
} // namespace

// Width drops to 1600, 1280 or 1024 and height to 1024 or 768. A 1920x1040 work area gives
// 1600x1024, 1366x728 gives 1280x768, and a smaller area still gets 1024x768, the minimum resize
// limits.
juce::Rectangle<int> MainWindow::firstSize (std::optional<juce::Rectangle<int>> workArea)
{
    if (! workArea)
        return { 1024, 768 };
    const int width = workArea->getWidth() >= 1600 ? 1600 : workArea->getWidth() >= 1280 ? 1280 : 1024;
    const int height = workArea->getHeight() >= 1024 ? 1024 : 768;
    return { width, height };
}

MainWindow::MainWindow (const juce::String& name, const AppSettings& settings, bool debugMode,
                        const juce::String& userAgentSuffix)
    : DocumentWindow (name,
                      juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                      DocumentWindow::allButtons, true),
      appSettings (settings),
      properties (settings.getPropertiesFile()),
      notifier (notifierOptions())
{
    setUsingNativeTitleBar (true);
    // The stored transfer limits are handed over before the product operations and the page exist.
    applyDownloadRateLimit (appSettings);

    productOperations = std::make_shared<products::ProductOperations> (appSettings);
    webComponent = new WebComponent (&appSettings, debugMode, userAgentSuffix, productOperations);
    // The page asks for the preferences the way the menu and Ctrl+comma do: through the command,
    // invoked after the page function has returned.
    webComponent->getBridge().onShowPreferences = [this]
    { invoke (juce::ApplicationCommandTarget::InvocationInfo (showPreferencesCommand), true); };
    // The window owns the web component from here; `webComponent` stays a borrowed pointer until
    // `clearContentComponent` in the destructor.
    setContentOwned (webComponent, true);
    setResizable (true, true);
    // Ended operations come back here for a desktop notice; the destructor clears this callback,
    // since the operations are shared and may outlive the window.
    productOperations->getNotifications().onOperationEnded = [this] (const products::OperationEnd& end)
    { noticeOperationEnd (end); };
    platform::SleepInhibitor::Options inhibitor;
    inhibitor.who = AppInfo::name;
    // The destructor resets this before anything else that it watches goes.
    keepAwake = std::make_unique<products::KeepAwake> (productOperations->getJobTable(), inhibitor);
    // Other programs' pause-all and resume-all requests are received here; every 250 ms the timer
    // lets the product operations take one.
    platform::listenForAllJobsRequests();
    allJobsRequests.poll = [this] { productOperations->takeAllJobsRequest(); };
    allJobsRequests.startTimer (250);
    networkWatch = std::make_unique<products::NetworkWatch> (products::NetworkWatch::Options{});

    std::optional<juce::Rectangle<int>> workArea;
    // The primary display's user area picks the first size; with no primary display, `firstSize`
    // falls back to 1024x768.
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        workArea = display->userArea;
    const auto size = firstSize (workArea);
    setSize (size.getWidth(), size.getHeight());
    centreWithSize (size.getWidth(), size.getHeight());

    // The minimum equals the smallest first size, so a first size never falls below the limits.
    setResizeLimits (minimumWidth, minimumHeight, maximumSize, maximumSize);

    // A stored state overrides the centred first size; an empty value keeps it.
    if (properties != nullptr)
        if (const auto state = properties->getValue (windowPositionKey); state.isNotEmpty())
            restoreWindowStateFromString (state);

    identifyWindow (*this);
    setVisible (true);

    // The window is its own `LookAndFeel_V4` and `MenuBarModel`, so the black menu drawing below
    // and the menus' contents come from this class.
    setLookAndFeel (this);
    setMenuBar (this, getDefaultMenuBarHeight());

    CommandEntry preferences{ juce::ApplicationCommandInfo (showPreferencesCommand), {} };
    preferences.info.setInfo ("Preferences...", "Open the preferences panel", "File", 0);
    preferences.info.setActive (true);
    // `commandModifier` is Ctrl on Linux, so this is Ctrl+comma.
    preferences.info.addDefaultKeypress (',', juce::ModifierKeys::commandModifier);
    preferences.action = [this] { showPreferences(); };
    commands.emplace (showPreferencesCommand, std::move (preferences));

    CommandEntry menus{ juce::ApplicationCommandInfo (showMenusCommand), {} };
    menus.info.setInfo ("Menus", "Open the menu bar from the keyboard", "Window", 0);
    menus.info.setActive (true);
    menus.info.addDefaultKeypress (juce::KeyPress::F10Key, juce::ModifierKeys::noModifiers);
    menus.action = [this]
    {
        // F10 opens menu 0, the Products menu; nothing happens unless the bar is a
        // `MenuBarComponent`.
        if (auto* bar = dynamic_cast<juce::MenuBarComponent*> (getMenuBarComponent()))
            bar->showMenu (0);
    };
    commands.emplace (showMenusCommand, std::move (menus));

    // While the page has the keyboard, the window's keys come from the web view.
    webComponent->onShortcut = [this] (const juce::String& name)
    {
        // Names come from the web view; any other name is ignored, and both commands run
        // asynchronously, after this callback has returned.
        if (name == "F10")
            invoke (juce::ApplicationCommandTarget::InvocationInfo (showMenusCommand), true);
        else if (name == "Ctrl+comma")
            invoke (juce::ApplicationCommandTarget::InvocationInfo (showPreferencesCommand), true);
    };

    // Registration comes after both entries are in `commands`, because the manager reads
    // `getAllCommands` and `getCommandInfo` now to build the default key mappings.
    commandManager.registerAllCommandsForTarget (this);
    commandManager.setFirstCommandTarget (this);
    addKeyListener (commandManager.getKeyMappings());
    setWantsKeyboardFocus (true);
}

MainWindow::~MainWindow()
{
    // The timer stops first, so no poll reaches the product operations while the window is taken
    // apart.
    allJobsRequests.stopTimer();
    keepAwake.reset();
    // The operations may outlive the window, so their callback into it is cleared.
    productOperations->getNotifications().onOperationEnded = nullptr;
    supportBundleChooser.reset();
    // Waits for a bundle still being written; its reply reaches the window only through a
    // `SafePointer`, so it does nothing once the window has gone.
    if (supportBundleWriter.joinable())
        supportBundleWriter.join();

    if (properties != nullptr)
        properties->setValue (windowPositionKey, getWindowStateAsString());

    // The window is its own look and menu model, so both are unset before its destruction.
    setLookAndFeel (nullptr);
    setMenuBar (nullptr);
    removeKeyListener (commandManager.getKeyMappings());
    if (auto* dialog = preferencesWindow.getComponent())
        delete dialog; // closing it stores the panel's values while the settings are still here
    commandManager.setFirstCommandTarget (nullptr);
    clearContentComponent(); // the web view goes before the settings it reads
}

void MainWindow::closeButtonPressed()
{
    // Closing never deletes the window here; the application's quit procedure decides.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

bool MainWindow::hasJobs() const
{
    return productOperations->hasJobs();
}

void MainWindow::stopAllJobs (bool keepTempFiles)
{
    productOperations->stopAllJobs (keepTempFiles);
}

void MainWindow::goToURL (const juce::URL& url)
{
    if (webComponent != nullptr)
        webComponent->goToURL (url);
}

void MainWindow::showPreferences()
{
    // One dialog at a time: the `SafePointer` turns null once the dialog is deleted.
    if (preferencesWindow != nullptr)
        return;

    auto* panel = new PreferencesPanel (&appSettings);
    panel->setSize (720, 460);

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Preferences";
    // `PreferencesPanel` is also a `LookAndFeel`; the cast reads the panel's background colour,
    // not the window's.
    options.dialogBackgroundColour =
        static_cast<juce::LookAndFeel&> (*panel).findColour (juce::ResizableWindow::backgroundColourId);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.content.setOwned (panel);
    options.componentToCentreAround = nullptr;

    // The panel's deletion, when its dialog goes, reaches `componentBeingDeleted`.
    panel->addComponentListener (this);
    preferencesWindow = options.launchAsync();
}

void MainWindow::activeWindowStatusChanged()
{
    DocumentWindow::activeWindowStatusChanged();
    // A dialog of the window (the preferences, a message box) keeps its own keyboard.
    if (isActiveWindow() && webComponent != nullptr && juce::Component::getCurrentlyModalComponent() == nullptr)
        webComponent->focusWindow();
}

//==================================================================================================
// Menus

juce::StringArray MainWindow::getMenuBarNames()
{
    return MainMenus::menuBarNames();
}

juce::PopupMenu MainWindow::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    // Menus are rebuilt each time one opens, so the free space and the HTTP-logging tick are
    // current.
    if (topLevelMenuIndex == 0)
        return MainMenus::productsMenu (spaceFigures());
    if (topLevelMenuIndex == 1)
        return MainMenus::troubleshootingMenu (appSettings.httpLogging);
    return {};
}

void MainWindow::menuItemSelected (int menuItemID, int topLevelMenuIndex)
{
    // Products IDs 1 and 2, the space lines, match nothing and do nothing; the support bundle is
    // run here because `performTroubleshootingItem` ignores it, and `menuItemsChanged` redraws the
    // tick.
    if (topLevelMenuIndex == 0 && menuItemID == MainMenus::pauseAllJobs)
        pauseAllJobs();
    else if (topLevelMenuIndex == 0 && menuItemID == MainMenus::resumeAllJobs)
        resumeAllJobs();
    else if (topLevelMenuIndex == 1 && menuItemID == MainMenus::saveSupportBundle)
        saveSupportBundle();
    else if (topLevelMenuIndex == 1)
        MainMenus::performTroubleshootingItem (menuItemID, appSettings, [this] { menuItemsChanged(); });
}

//==================================================================================================
// Pause all, resume all

void MainWindow::pauseAllJobs()
{
    spdlog::info ("Pausing all jobs");
    productOperations->pauseAllJobs();
    // Own jobs first, then the request goes to the other programs through the product locks
    // folder.
    platform::sendAllJobsRequest (products::ProductOperations::productLocksFolder (appSettings),
                                  platform::AllJobsRequest::pause);
}

void MainWindow::resumeAllJobs()
{
    spdlog::info ("Resuming all jobs");
    // An error resuming this window's jobs is logged, and the request still goes to the other
    // programs.
    try
    {
        productOperations->resumeAllJobs();
    }
    catch (const std::exception& error)
    {
        spdlog::error ("Cannot resume all jobs: {}", error.what());
    }
    platform::sendAllJobsRequest (products::ProductOperations::productLocksFolder (appSettings),
                                  platform::AllJobsRequest::resume);
}

//==================================================================================================
// Support bundle and desktop notices

void MainWindow::saveSupportBundle()
{
    if (supportBundleBusy)
        return;
    // Busy holds from the chooser until the message box about the written bundle, or until the
    // chooser is cancelled.
    supportBundleBusy = true;

    const auto offered = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                             .getChildFile (support::defaultBundleFileName (juce::Time::getCurrentTime()));
    supportBundleChooser = std::make_unique<juce::FileChooser> (TRANS ("Save Support Bundle"), offered, "*.tar.gz");
    // The window may be deleted while the chooser is open.
    juce::Component::SafePointer<MainWindow> safe (this);
    supportBundleChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                           | juce::FileBrowserComponent::warnAboutOverwriting,
                                       [safe] (const juce::FileChooser& chooser)
                                       {
                                           // The chooser is let go once its callback has returned.
                                           const auto destination = chooser.getResult();
                                           juce::MessageManager::callAsync (
                                               [safe, destination]
                                               {
                                                   if (safe != nullptr)
                                                       safe->writeSupportBundle (destination);
                                               });
                                       });
}

void MainWindow::writeSupportBundle (const juce::File& destination)
{
    supportBundleChooser.reset();
    // A cancelled chooser yields the default `juce::File`, which frees the busy flag and writes
    // nothing.
    if (destination == juce::File())
    {
        supportBundleBusy = false;
        return;
    }

    spdlog::info ("Saving a support bundle to {}", destination.getFullPathName().toStdString());
    if (auto* logger = spdlog::default_logger_raw())
        logger->flush(); // the bundle's copy of the log ends with this line
    // Assigning to a joinable `std::thread` would end the program, so an earlier writer is joined
    // first.
    if (supportBundleWriter.joinable())
        supportBundleWriter.join();

    juce::Component::SafePointer<MainWindow> safe (this);
    supportBundleWriter = std::thread (
        [sources = support::sourcesOf (appSettings), destination, safe]
        {
            juce::String failure;
            try
            {
                support::writeSupportBundle (destination, sources);
            }
            catch (const std::exception& e)
            {
                // Any exception becomes the failure text; an empty text means success.
                failure = juce::String::fromUTF8 (e.what());
            }
            // The outcome is logged even when the window has gone; the busy flag and the message
            // box need the window.
            juce::MessageManager::callAsync (
                [safe, destination, failure]
                {
                    if (failure.isEmpty())
                        spdlog::info ("Support bundle saved to {}", destination.getFullPathName().toStdString());
                    else
                        spdlog::error ("{}", failure.toStdString());
                    if (safe == nullptr)
                        return;
                    safe->supportBundleBusy = false;
                    juce::AlertWindow::showMessageBoxAsync (
                        failure.isEmpty() ? juce::MessageBoxIconType::InfoIcon : juce::MessageBoxIconType::WarningIcon,
                        TRANS ("Save Support Bundle"),
                        failure.isEmpty() ? "The support bundle was saved to " + destination.getFullPathName()
                                                + ".\n\nIt holds the log, the settings without the login token, the "
                                                  "registry keys of Varno products, the installed sound banks and "
                                                  "free space. Send it to Varno support."
                                          : failure);
                });
        });
}

void MainWindow::noticeOperationEnd (const products::OperationEnd& end)
{
    // `desktopNoticeFor` decides, given whether the application is in front; with no notice,
    // nothing is shown.
    const auto notice = desktopNoticeFor (end, applicationInFront());
    if (! notice)
        return;
    // The callback may run on the notifier's thread; `noticeFailureLogged` is atomic and declared
    // before `notifier`, so it outlives the notifier.
    notifier.show (notice->summary, notice->body,
                   [this] (bool shown, const juce::String& reason)
                   {
                       // Without a notification service every notice fails alike: said once.
                       if (! shown && ! noticeFailureLogged.exchange (true))
                           spdlog::info ("Desktop notices are not shown: {}", reason.toStdString());
                   });
}

MainMenus::SpaceFigures MainWindow::spaceFigures()
{
    MainMenus::SpaceFigures figures;
    figures.installFolder = appSettings.getInstallFolder();
    figures.tmpFolder = appSettings.getTmpFolder (true);

    // Both figures already subtract what the jobs in the table will still take.
    figures.installFree = productOperations->getSpace().availableInstallSpace();
    figures.tmpFree = productOperations->getSpace().availableTempSpace();
    return figures;
}

void MainWindow::componentBeingDeleted (juce::Component&)
{
    // The closed panel has written its values: a new speed limit, and leave to download over a
    // metered network, hold from now on.
    applyDownloadRateLimit (appSettings);
    // New folders may have been chosen, so the menus are rebuilt.
    menuItemsChanged();
}

//==================================================================================================
// Look

void MainWindow::drawPopupMenuBackground (juce::Graphics& g, int, int)
{
    g.fillAll (juce::Colour (0xff000000));
}

void MainWindow::drawMenuBarBackground (juce::Graphics& g, int, int, bool, juce::MenuBarComponent&)
{
    g.fillAll (juce::Colour (0xff000000));
}

void MainWindow::drawMenuBarItem (juce::Graphics& g, int width, int height, int itemIndex, const juce::String& itemText,
                                  bool isMouseOverItem, bool isMenuOpen, bool, juce::MenuBarComponent& menuBar)
{
    juce::Colour textColour;
    // A disabled bar draws the off colour at half alpha; an open or hovered item gets a black fill
    // and the on colour.
    if (menuBar.isEnabled())
    {
        if (isMenuOpen || isMouseOverItem)
        {
            g.fillAll (juce::Colour (0xff000000));
            textColour = juce::LookAndFeel::findColour (juce::TextButton::textColourOnId);
        }
        else
        {
            textColour = juce::LookAndFeel::findColour (juce::TextButton::textColourOffId);
        }
    }
    else
    {
        textColour = juce::LookAndFeel::findColour (juce::TextButton::textColourOffId).withMultipliedAlpha (0.5f);
    }

    g.setColour (textColour);
    g.setFont (getMenuBarFont (menuBar, itemIndex, itemText));
    // Each name is drawn centred on one line, shrunk to fit.
    g.drawFittedText (itemText, 0, 0, width, height, juce::Justification::centred, 1);
}

//==================================================================================================
// Commands

juce::ApplicationCommandTarget* MainWindow::getNextCommandTarget()
{
    return findFirstTargetParentComponent();
}

void MainWindow::getAllCommands (juce::Array<juce::CommandID>& commandIds)
{
    // Lists the IDs of the two registered entries.
    for (const auto& [id, entry] : commands)
        commandIds.add (id);
}

void MainWindow::getCommandInfo (juce::CommandID commandId, juce::ApplicationCommandInfo& result)
{
    if (const auto found = commands.find (commandId); found != commands.end())
        result = found->second.info;
}

bool MainWindow::perform (const juce::ApplicationCommandTarget::InvocationInfo& info)
{
    const auto found = commands.find (info.commandID);
    // Unknown IDs return false so that the manager can try the next target; an entry without an
    // action still counts as performed.
    if (found == commands.end())
        return false;
    if (found->second.action)
        found->second.action();
    return true;
}
} // namespace varno
