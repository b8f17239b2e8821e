#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace varno::tool
{
/** Exit statuses of every subcommand. */
enum ExitStatus
{
    exitSuccess = 0,
    exitFailure = 1,
    exitUsage = 2,
    exitStopped = 130 ///< ended by Ctrl-C, as a shell reports a program killed by SIGINT
};

/** The stop flag of this process: set by the first Ctrl-C (SIGINT) or SIGTERM, after which a
    second Ctrl-C ends the program at once. Installed by main before a subcommand runs. */
std::atomic<bool>& stopFlag();
void installStopHandler();

/** Progress and speed of one long operation, with a bar drawn on the error stream while the
    operation runs, when that stream is a terminal:
        label  [##########----------]  50.0%  12.3 MiB/s
    The bar is redrawn a few times a second by a thread of its own and finished with a line break. */
class ProgressBar
{
public:
    explicit ProgressBar (std::string label);
    ~ProgressBar();
    ProgressBar (const ProgressBar&) = delete;
    ProgressBar& operator= (const ProgressBar&) = delete;

    std::atomic<double> progress{ 0.0 }; ///< 0 to 1, written by the operation
    std::atomic<double> speed{ 0.0 };    ///< bytes per second, written by the operation

private:
    struct Drawer;
    std::unique_ptr<Drawer> drawer;
};

/** Runs `operation` (a blocking service that takes the stop flag, progress and speed) under a
    progress bar. Returns exitSuccess when it returned and the stop flag is clear, exitStopped when
    the flag was set (after printing `stoppedNote` when not empty), exitFailure when it threw (the
    message printed on the error stream). */
int runWithProgress (const std::string& label,
                     const std::function<void (std::atomic<bool>& stop, std::atomic<double>& progress,
                                               std::atomic<double>& speed)>& operation,
                     const std::string& stoppedNote = {});

/** A path given on the command line, relative to the working folder unless absolute. */
juce::File fileArgument (const std::string& path);

/** The bytes per second of a --max-rate value in MiB/s (a decimal number, 0 for no limit);
    nothing when the text is not such a number. */
std::optional<juce::int64> parseMaxRate (const std::string& text);

/** Prints "tavik-tool: " + message on the error stream. */
void printError (const std::string& message);
} // namespace varno::tool
