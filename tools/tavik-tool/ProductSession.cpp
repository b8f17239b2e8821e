#include "ProductSession.h"

#include "ToolSupport.h"

#include "settings/AppInfo.h"
#include "products/ProductObject.h"

#include <juce_events/juce_events.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <mutex>
#include <optional>

namespace varno::tool
{
namespace
{
namespace po = products::productObject;

/** The services' warnings and errors as "tavik-tool: " lines on the error stream (printError keeps
    them clear of a progress bar). */
class ErrorLineSink : public spdlog::sinks::base_sink<std::mutex>
{
protected:
    void sink_it_ (const spdlog::details::log_msg& message) override
    {
        const std::string text (message.payload.data(), message.payload.size());
        printError (message.level == spdlog::level::warn ? "warning: " + text : text);
    }

    void flush_() override {}
};

/** How often the job's state goes to the standard output, as the application's page hears it. */
constexpr auto downloadDataInterval = std::chrono::milliseconds (500);

/** How long the message loop runs between two looks at the job and the stop flag. */
constexpr int loopSliceMs = 100;

/** The characters of a product's name that the progress bar shows. */
constexpr int maxNameInBar = 32;

std::shared_ptr<juce::PropertiesFile> userSettingsFile()
{
    auto options = settingsFileOptions();
    // An --install-folder, like everything else here, is for this session only.
    options.doNotSave = true;
    options.millisecondsBeforeSaving = -1;
    return std::make_shared<juce::PropertiesFile> (options);
}
} // namespace

ProductSession::ProductSession (const juce::File& installFolder)
    : properties (userSettingsFile()), settings (properties)
{
    juce::MessageManager::getInstance(); // this thread becomes the message thread

    auto logger = std::make_shared<spdlog::logger> ("tavik-tool", std::make_shared<ErrorLineSink>());
    logger->set_level (spdlog::level::warn);
    spdlog::set_default_logger (logger);

    if (installFolder != juce::File())
        settings.setInstallFolder (installFolder);
    products::ProductHooks hooks;
    // Nothing to quit: the application's own installer runs on without this process.
    hooks.quitApplication = [] {};
    hooks.revealToUser = [this] (const juce::File& installer)
    {
        const std::lock_guard<std::mutex> lock (handedOverLock);
        handedOverInstaller = installer;
    };
    hooks.runningVersion = AppInfo::version;
    operations =
        std::make_shared<products::ProductOperations> (static_cast<products::PageMessenger&> (*this), settings, hooks);
}

ProductSession::~ProductSession()
{
    // The temporary folder is the application's too, and a paused job's files in it are resumed
    // by the next session: it stays.
    operations->getJobTable().keepTemporaryFolder();
    operations->close();
    operations.reset();
    juce::MessageManager::deleteInstance();
}

void ProductSession::callRouter (const juce::var& message)
{
    printOutputLine (juce::JSON::toString (message, true).toStdString());

    if (message[0].toString() != "notify")
        return;
    const auto type = message[1].getProperty ("type", {}).toString();
    if (type.endsWith ("Success"))
        reportedSuccess = true;
    else
        reportedFailure = true;
}

int ProductSession::run (products::ProductOperation operation, const juce::var& product)
{
    using Clock = std::chrono::steady_clock;
    const auto productId = po::int64Member (product, "id");
    const auto name = po::stringMember (product, "name").toStdString();

    if (operation == products::ProductOperation::Check)
        operations->clientVerify (product);
    else
        operations->clientDownload (product);

    // A long name would wrap the bar's line, which then could no longer be redrawn in place.
    auto shortName = po::stringMember (product, "name");
    if (shortName.length() > maxNameInBar)
        shortName = shortName.substring (0, maxNameInBar - 3) + "...";

    auto& table = operations->getJobTable();
    bool paused = false;
    {
        std::optional<ProgressBar> bar; // from the first look at the job, so that it starts with its status
        std::string label;
        bool pauseAsked = false;
        auto lastDownloadData = Clock::now();
        for (;;)
        {
            const auto job = table.findJobByProduct (productId);
            if (job == nullptr)
                break;
            if (job->isPaused() && ! job->state.hasWorker())
            {
                paused = true;
                break;
            }
            if (stopFlag() && ! pauseAsked)
            {
                operations->clientPause (productId);
                pauseAsked = true;
            }

            auto status =
                shortName.toStdString() + "  " + products::statusText (job->state.statusNumber()).toStdString();
            if (pauseAsked)
                status += " (pausing)";
            if (! bar.has_value())
                bar.emplace (label = status);
            else if (status != label)
                bar->setLabel (label = status);
            bar->progress = job->progress.load();
            bar->speed = job->speed.load();

            if (Clock::now() - lastDownloadData >= downloadDataInterval)
            {
                operations->getNotifications().sendDownloadData();
                lastDownloadData = Clock::now();
            }
            juce::MessageManager::getInstance()->runDispatchLoopUntil (loopSliceMs);
        }
    }

    if (paused)
    {
        printError (name
                    + (operation == products::ProductOperation::Check ? ": check stopped"
                                                                      : " paused; the same command resumes it"));
        return exitStopped;
    }
    if (reportedFailure)
        return exitFailure; // the reason was logged with the notification
    if (! reportedSuccess)
    {
        printError (name
                    + (operation == products::ProductOperation::Check ? " was not checked" : " was not installed"));
        return exitFailure;
    }

    const std::lock_guard<std::mutex> lock (handedOverLock);
    if (handedOverInstaller != juce::File())
    {
        printError (name + " was not installed: automatic installation is off in the preferences; its installer is "
                    + handedOverInstaller.getFullPathName().toStdString());
        return exitFailure;
    }
    return exitSuccess;
}
} // namespace varno::tool
