#pragma once

#include "settings/AppSettings.h"
#include "products/KeepAwake.h"
#include "products/NetworkWatch.h"
#include "products/ProductOperations.h"

#include <functional>
#include <memory>
#include <optional>
#include <mutex>

namespace varno::tool
{
struct Arguments;

/** The product object in the file named on the command line; nothing, after printing why, when
    the file cannot be read or holds no JSON object. */
std::optional<juce::var> readProduct (const juce::File& file);

/** Called with the product object and the session's settings just before the job starts; false
    ends the command with a failure (after printing why). */
using BeforeStart = std::function<bool (const juce::var& product, AppSettings& settings)>;

/** install, verify, repair and adopt: reads the product object named by the first word, applies
    --install-folder (and --max-rate for installs) and runs the operation in a ProductSession. */
int runProductCommand (const Arguments& arguments, products::ProductOperation operation,
                       const BeforeStart& beforeStart = {});

/** One install or integrity check of a product as the page would start it, without the page: the
    application's own product operations (job table, workers, pipelines, space checks, extraction
    slot) over the user's settings.

    With `PageMessages::printed`, every router message the page would receive is printed on the
    standard output as one line of compact JSON, the "setDownloadData" message every 500 ms while
    the job runs as the application sends it. The services' warnings and errors (the failure of a
    job among them, "<name> not installed: <error>") are printed on the error stream as
    "tavik-tool: <text>" lines; their informational lines are not. When the error stream is a
    terminal, the job has one line there: a progress bar with its status while it runs, redrawn in
    place, that ends on how the job ended ("Strings installed, version 1.0.0, 30 MB in 8.1 s", the
    failure in words, or the pause), the failure then not printed a second time above it. The first
    Ctrl-C (the tool's stop flag) pauses the job as the page's pause does. A pause of all jobs
    (`tavik-tool pause-all`, the application's menu) leaves the run waiting for resume-all. While the
    job runs, the machine is kept awake as the application keeps it (products::KeepAwake), and its
    download follows the network and the machine's sleep as the application's do
    (products::NetworkWatch).

    The temporary download folder is shared with the application and outlives the session: a
    paused download is resumed by the next session that installs the same product, in this tool or
    in the application.

    One session per process, made, run and destroyed on one thread, which becomes the message
    thread. */
class ProductSession : private products::PageMessenger
{
public:
    /** Whether the page's router messages go to the standard output as JSON lines. */
    enum class PageMessages
    {
        printed,
        notPrinted
    };

    /** Reads the user's settings file; nothing is ever written back to it. A non-empty
        `installFolder` replaces the install folder for this session only. Removes what installs
        cut short by a crash left in the staging folders, as the application does when it starts. */
    ProductSession (const juce::File& installFolder, PageMessages pageMessages);
    ~ProductSession() override;

    AppSettings& getSettings() { return settings; }

    /** Starts the install (`clientDownload`) or the check (`clientVerify`) of `product`, a product
        object as the page sends it (members the operation does not know are passed on unchanged),
        then runs the message loop until the product's job has ended or has been paused. Returns
        exitSuccess when the product was reported installed (or its check successful), exitStopped
        once a pause asked for by Ctrl-C has been recorded (the job's files stay for the next
        session), exitFailure otherwise (the reason printed on the error stream). Throws
        std::runtime_error with the product object's reading errors ("Value is not an int64", ...)
        when the operation cannot read it. Once. */
    int run (products::ProductOperation operation, const juce::var& product);

private:
    class ErrorLineSink;

    void callRouter (const juce::var& message) override;

    /** How a job that was reported successful ended, in words, `seconds` after it started. */
    std::string successLine (products::ProductOperation operation, const juce::var& product, double seconds,
                             juce::int64 downloaded) const;

    const PageMessages pageMessages;
    std::shared_ptr<ErrorLineSink> errorLines;
    std::shared_ptr<juce::PropertiesFile> properties;
    AppSettings settings;
    std::shared_ptr<products::ProductOperations> operations;
    std::unique_ptr<products::KeepAwake> keepAwake;       // over the operations' job table, goes before it
    std::unique_ptr<products::NetworkWatch> networkWatch; // the network and sleep, for the downloads

    // What the router messages reported of the operation. Message thread.
    bool reportedSuccess = false;
    bool reportedFailure = false;
    juce::String reportedPath; ///< the "path" of a success: the first installed file, or ""

    /** An application's installer that was not run but moved aside for the user (automatic
        installation is off). Written on the job's worker, read once the job has ended. */
    std::mutex handedOverLock;
    juce::File handedOverInstaller;
};
} // namespace varno::tool
