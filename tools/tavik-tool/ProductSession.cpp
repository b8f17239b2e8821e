#include "ProductSession.h"

#include "platform/AllJobsRequests.h"

#include "ToolSupport.h"

#include "settings/AppInfo.h"
#include "base/ChildPath.h"
#include "products/ProductObject.h"
#include "transfer/DescribeSize.h"
#include "transfer/NetworkConditions.h"

#include <juce_events/juce_events.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include <unistd.h>

namespace varno::tool
{
namespace
{
namespace po = products::productObject;

/** How often the job's state goes to the standard output, as the application's page hears it. */
constexpr auto downloadDataInterval = std::chrono::milliseconds (500);

/** How long the message loop runs between two looks at the job and the stop flag. */
constexpr int loopSliceMs = 100;

/** The characters of a product's name that the progress bar shows. */
constexpr int maxNameInBar = 32;

/** The product's size on disk, as the user reads it, or "" when it is not known. */
std::string sizeInWords (juce::int64 bytes)
{
    return bytes > 0 ? transfer::describeSize (bytes).toStdString() : std::string();
}

std::shared_ptr<juce::PropertiesFile> userSettingsFile()
{
    auto options = settingsFileOptions();
    // An --install-folder, like everything else here, is for this session only.
    options.doNotSave = true;
    options.millisecondsBeforeSaving = -1;
    return std::make_shared<juce::PropertiesFile> (options);
}
} // namespace

/** The services' warnings and errors as "tavik-tool: " lines on the error stream (printError keeps
    them clear of a progress bar). A line that begins as the job's failure does can be held back
    instead, for the job's own line to show. */
class ProductSession::ErrorLineSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    /** From now on, lines that begin with `prefix` are kept (the last one) and not printed. */
    void holdLinesStartingWith (const std::string& prefix)
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        heldPrefix = prefix;
    }

    /** The line held back, or "". */
    std::string heldLine()
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        return held;
    }

protected:
    void sink_it_ (const spdlog::details::log_msg& message) override
    {
        const std::string text (message.payload.data(), message.payload.size());
        if (! heldPrefix.empty() && text.rfind (heldPrefix, 0) == 0)
            held = text;
        else
            printError (message.level == spdlog::level::warn ? "warning: " + text : text);
    }

    void flush_() override {}

private:
    std::string heldPrefix, held; // under mutex_
};

ProductSession::ProductSession (const juce::File& installFolder, PageMessages messages)
    : pageMessages (messages),
      errorLines (std::make_shared<ErrorLineSink>()),
      properties (userSettingsFile()),
      settings (properties)
{
    juce::MessageManager::getInstance();  // this thread becomes the message thread
    platform::listenForAllJobsRequests(); // before the job takes its product's lock

    auto logger = std::make_shared<spdlog::logger> ("tavik-tool", errorLines);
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
    platform::SleepInhibitor::Options inhibitor;
    inhibitor.who = AppInfo::name;
    keepAwake = std::make_unique<products::KeepAwake> (operations->getJobTable(), inhibitor);
    networkWatch = std::make_unique<products::NetworkWatch> (products::NetworkWatch::Options{});
}

ProductSession::~ProductSession()
{
    keepAwake.reset();
    networkWatch.reset();
    // The temporary folder is the application's too, and a paused job's files in it are resumed
    // by the next session: it stays.
    operations->getJobTable().keepTemporaryFolder();
    operations->close();
    operations.reset();
    juce::MessageManager::deleteInstance();
}

void ProductSession::callRouter (const juce::var& message)
{
    if (pageMessages == PageMessages::printed)
        printOutputLine (juce::JSON::toString (message, true).toStdString());

    if (message[0].toString() != "notify")
        return;
    const auto type = message[1].getProperty ("type", {}).toString();
    if (type.endsWith ("Success"))
    {
        reportedSuccess = true;
        reportedPath = message[1].getProperty ("path", {}).toString();
    }
    else
    {
        reportedFailure = true;
    }
}

std::string ProductSession::successLine (products::ProductOperation operation, const juce::var& product, double seconds,
                                         juce::int64 downloaded) const
{
    // A sound bank's size is what its containers take where they were installed (or checked); an
    // application's, that of its installer.
    juce::int64 bytes = downloaded;
    if (reportedPath.isNotEmpty())
    {
        bytes = 0;
        const auto folder = juce::File (reportedPath).getParentDirectory();
        const auto files = product.getProperty ("files", {});
        for (int f = 0; f < files.size(); ++f)
            if (const auto file = childPath (folder, files[f].getProperty ("name", {}).toString()))
                bytes += file->getSize();
    }

    const auto name = product.getProperty ("name", {}).toString().toStdString();
    const auto version = product.getProperty ("version", {}).toString().toStdString();
    std::string line =
        name + (operation == products::ProductOperation::Check ? " passed its integrity check" : " installed");
    if (operation != products::ProductOperation::Check && ! version.empty())
        line += ", version " + version;
    if (const auto size = sizeInWords (bytes); ! size.empty())
        line += ", " + size;
    char time[32];
    std::snprintf (time, sizeof (time), " in %.1f s", seconds);
    return line + time;
}

int ProductSession::run (products::ProductOperation operation, const juce::var& product)
{
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const auto productId = po::int64Member (product, "id");
    const auto name = po::stringMember (product, "name").toStdString();
    const bool check = operation == products::ProductOperation::Check;

    // On a terminal the job's line tells how it failed; the same words are not printed above it.
    std::optional<ProgressBar> bar; // from the first look at the job, so that it starts with its status
    if (isatty (STDERR_FILENO) != 0)
        errorLines->holdLinesStartingWith (name + (check ? " integrity check has failed: " : " not installed: "));

    if (check)
        operations->clientVerify (product);
    else
        operations->clientDownload (product);

    // A long name would wrap the bar's line, which then could no longer be redrawn in place.
    auto shortName = po::stringMember (product, "name");
    if (shortName.length() > maxNameInBar)
        shortName = shortName.substring (0, maxNameInBar - 3) + "...";

    auto& table = operations->getJobTable();
    bool paused = false;
    juce::int64 downloaded = 0;
    {
        std::string label;
        bool pauseAsked = false;
        auto lastDownloadData = Clock::now();
        for (;;)
        {
            const auto job = table.findJobByProduct (productId);
            if (job == nullptr)
                break;
            if (stopFlag() && ! pauseAsked)
            {
                operations->clientPause (productId);
                pauseAsked = true;
            }
            // A pause of all jobs (pause-all, or the application's menu) leaves the run waiting for
            // resume-all; the pause Ctrl-C asked for ends it.
            operations->takeAllJobsRequest();
            if (pauseAsked && job->isPaused() && ! job->state.hasWorker())
            {
                paused = true;
                break;
            }
            keepAwake->update();

            auto status =
                shortName.toStdString() + "  " + products::statusText (job->state.statusNumber()).toStdString();
            if (pauseAsked)
                status += " (pausing)";
            else if (const auto wait = transfer::waitOf (job->state.stopFlag()); wait == transfer::NetworkWait::offline)
                status += " (waiting for a network)";
            else if (wait == transfer::NetworkWait::metered)
                status += " (waiting: metered network; --allow-metered lets it go)";
            else if (job->isPaused())
                status += job->state.hasWorker() ? " (pausing)" : " (paused; resume-all resumes it)";
            if (! bar.has_value())
                bar.emplace (label = status);
            else if (status != label)
                bar->setLabel (label = status);
            bar->progress = job->progress.load();
            bar->speed = job->speed.load();
            downloaded = std::max (downloaded, job->downloadSize.load());

            if (Clock::now() - lastDownloadData >= downloadDataInterval)
            {
                operations->getNotifications().sendDownloadData();
                lastDownloadData = Clock::now();
            }
            juce::MessageManager::getInstance()->runDispatchLoopUntil (loopSliceMs);
        }
        keepAwake->update();
    }

    // How the job ended: on the job's line when it is drawn, else as before on the error stream
    // (and a success on the standard output when it is a terminal that shows no messages).
    const auto ended = [&] (const std::string& line, bool failure)
    {
        if (bar.has_value() && bar->isDrawn())
            bar->finish (line);
        else if (failure)
            printError (line);
        else if (pageMessages == PageMessages::notPrinted)
            printOutputLine (line);
    };

    if (paused)
    {
        ended (name + (check ? ": check stopped" : " paused; the same command resumes it"), true);
        return exitStopped;
    }
    if (reportedFailure)
    {
        // The reason was logged with the notification, or held back for the job's line.
        if (const auto held = errorLines->heldLine(); ! held.empty())
            ended (held, true);
        else if (bar.has_value() && bar->isDrawn())
            ended (name + (check ? " was not checked" : " was not installed"), true);
        return exitFailure;
    }
    if (! reportedSuccess)
    {
        ended (name + (check ? " was not checked" : " was not installed"), true);
        return exitFailure;
    }

    const std::lock_guard<std::mutex> lock (handedOverLock);
    if (handedOverInstaller != juce::File())
    {
        ended (name + " was not installed: automatic installation is off in the preferences; its installer is "
                   + handedOverInstaller.getFullPathName().toStdString(),
               true);
        return exitFailure;
    }
    ended (successLine (operation, product, std::chrono::duration<double> (Clock::now() - started).count(), downloaded),
           false);
    return exitSuccess;
}
} // namespace varno::tool
