/*
 * Runs the application's life on the message thread: initialise prepares the display, registers
 * the varnotavik scheme, opens the settings file (migrating older settings on a first start),
 * starts logging, builds the main window, installs the signal watcher and acts on the command
 * line. A quit request from the system or from a signal goes through systemRequestedQuit, which
 * clears open dialogs before askToQuit decides whether jobs must stop first. The settings file is
 * shared with the window's AppSettings and is written again after the window, which stores its
 * position there, has gone.
 */
#include "app/VarnoTavik.h"

#include "app/CommandLine.h"
#include "app/Logging.h"
#include "platform/FileRegistryStore.h"
#include "support/SystemFacts.h"
#include "platform/UrlScheme.h"
#include "platform/X11Display.h"
#include "settings/AppInfo.h"
#include "settings/SettingsMigration.h"
#include "products/ProductOperations.h"
#include "web/WebComponent.h"

#include <spdlog/spdlog.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace varno
{
namespace
{
std::atomic<bool> quitSignalled{ false };

// Does nothing but store to the atomic flag, since a signal handler may interrupt any code and
// must not call into the toolkit.
extern "C" void onQuitSignal (int)
{
    quitSignalled = true;
}
} // namespace

/** Turns SIGTERM, SIGINT and SIGHUP into the quit procedure, as the window's close button does:
    the handler only sets a flag, which a timer on the message thread picks up. */
class VarnoTavik::QuitSignalWatcher : private juce::Timer
{
public:
    explicit QuitSignalWatcher (VarnoTavik& app) : owner (app)
    {
        struct sigaction action = {};
        action.sa_handler = onQuitSignal;
        sigemptyset (&action.sa_mask);
        // Until this runs, the three signals keep their default action, which ends the process
        // without the quit procedure.
        for (int signal : { SIGTERM, SIGINT, SIGHUP })
            sigaction (signal, &action, nullptr);
        // The flag is polled every 200 ms, so a signal is acted on up to that much later.
        startTimer (200);
    }

private:
    void timerCallback() override
    {
        // exchange clears the flag as it reads it, so signals arriving within one period give a
        // single quit request, and a later signal triggers another.
        if (quitSignalled.exchange (false))
            owner.systemRequestedQuit();
    }

    VarnoTavik& owner;
};

VarnoTavik::VarnoTavik() = default;

VarnoTavik::~VarnoTavik()
{
    // The window goes first: it stores its position in the settings, which are then written.
    mainWindow.reset();
    if (settingsFile != nullptr)
        settingsFile->writeIfNeeded();
}

const juce::String VarnoTavik::getApplicationName()
{
    return AppInfo::name;
}
const juce::String VarnoTavik::getApplicationVersion()
{
    return AppInfo::version;
}
bool VarnoTavik::moreThanOneInstanceAllowed()
{
    return true;
}

void VarnoTavik::initialise (const juce::String& commandLine)
{
    platform::prepareX11Display();
    platform::registerUrlScheme ("varnotavik", AppInfo::name,
                                 juce::File::getSpecialLocation (juce::File::currentExecutableFile));

    const auto options = settingsFileOptions();
    const auto file = options.getDefaultFile();
    const bool firstStart = ! file.exists();
    settingsFile = std::make_shared<SettingsFile> (file, options);
    if (firstStart)
        migratePreviousSettings (*settingsFile);

    setUpLogging();
    if (const auto& damage = settingsFile->getDamageReport())
        spdlog::warn ("{}", damage->toStdString());

    // Temporary files of registry writers that were killed before they finished.
    platform::FileRegistryStore (platform::FileRegistryStore::defaultFolder()).removeLeftovers();

    spdlog::info ("{}", support::SystemFacts::ofThisMachine().startLine().toStdString());

    const bool debugMode = isDebugCommandLine (commandLine);
    // The window gets shared ownership of the settings file through its PropertiesFile base, so
    // the file lives as long as either holder.
    mainWindow = std::make_unique<MainWindow> (
        AppInfo::name, AppSettings (std::shared_ptr<juce::PropertiesFile> (settingsFile)), debugMode, juce::String());
    quitSignalWatcher = std::make_unique<QuitSignalWatcher> (*this);

    // Handled last, since an address from the command line can only be opened once the window
    // exists.
    handleCommandLine (commandLine);
}

void VarnoTavik::handleCommandLine (const juce::String& commandLine)
{
    const auto pageBase =
        mainWindow != nullptr ? mainWindow->getAppSettings().getPageBaseUrl() : juce::String (AppInfo::pageBaseUrl);
    const auto action = interpretCommandLine (commandLine, pageBase);
    if (action.log)
        spdlog::info ("Tavik opened with specific command line: {}", commandLine.toStdString());
    if (action.address && mainWindow != nullptr)
        mainWindow->goToURL (juce::URL (*action.address));
}

void VarnoTavik::anotherInstanceStarted (const juce::String& commandLine)
{
    handleCommandLine (commandLine);
}

void VarnoTavik::systemRequestedQuit()
{
    // When dialogs were closed, the question waits 100 ms; the callback looks the application up
    // again instead of capturing this, so it does nothing if no VarnoTavik is running by then.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        juce::Timer::callAfterDelay (100,
                                     []
                                     {
                                         if (auto* app =
                                                 dynamic_cast<VarnoTavik*> (juce::JUCEApplicationBase::getInstance()))
                                             app->askToQuit();
                                     });
    else
        askToQuit();
}

void VarnoTavik::askToQuit()
{
    if (mainWindow == nullptr || ! mainWindow->hasJobs())
    {
        quit();
        return;
    }

    // The box and the quitting thread share the product operations rather than point at the
    // window, which may be gone by the time either runs.
    juce::NativeMessageBox::showYesNoBox (
        juce::MessageBoxIconType::WarningIcon, TRANS ("Are you sure you want to quit?"),
        TRANS ("You will to be able to resume downloads"), nullptr,
        juce::ModalCallbackFunction::create (
            [operations = mainWindow->getProductOperations()] (int result)
            {
                if (result != 1)
                    return;
                // Jobs stop on a detached thread so the message thread is not held while they do;
                // the quit itself is posted back to the message thread afterwards.
                std::thread (
                    [operations]
                    {
                        operations->stopAllJobs (true);
                        juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); });
                    })
                    .detach();
            }));
}

void VarnoTavik::shutdown()
{
    // The watcher goes first so no signal can start another quit request during teardown.
    quitSignalWatcher.reset();
    // Written while the window still exists and again after it has gone, since its destruction
    // stores its position; only the second result is reported.
    if (settingsFile != nullptr)
        settingsFile->writeIfNeeded();
    mainWindow.reset();
    if (settingsFile != nullptr && ! settingsFile->writeIfNeeded())
        spdlog::error ("Cannot write the settings file {}", settingsFile->getFile().getFullPathName().toStdString());
    spdlog::info ("Shut down");
    shutDownLogging();
}
} // namespace varno
