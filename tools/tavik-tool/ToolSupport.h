#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace varno
{
class SettingsFile;
}

namespace varno::tool
{
/** The user's settings file, written only when a change is asked for (`writeIfNeeded`). */
std::unique_ptr<SettingsFile> openSettings();

/** Exit statuses of every subcommand. */
enum ExitStatus
{
    exitSuccess = 0,
    exitFailure = 1,
    exitUsage = 2,
    exitStopped = 130 ///< ended by Ctrl-C, as a shell reports a program killed by SIGINT
};

/** The stop flag of this process: set by the first Ctrl-C (SIGINT) or SIGTERM, on Windows the
    console's Ctrl-C, Ctrl-Break or closing, after which a second Ctrl-C ends the program at once.
    Installed by main before a subcommand runs (StopHandler.cpp and its Windows form). */
std::atomic<bool>& stopFlag();
void installStopHandler();

/** Progress and speed of one long operation, with a bar drawn on the error stream while the
    operation runs, when that stream is a terminal (nothing is drawn otherwise):
        label  [##########----------]  50.0%  12.3 MiB/s  1:05 left
    The bar is redrawn in place a few times a second by a thread of its own and finished with a
    line break; after `finish`, the line then shows how the operation ended in place of the bar. The time left is
   reckoned from how fast the progress has grown since the label was last changed (or the progress went back); "--:--"
   until that is known. */
class ProgressBar
{
public:
    explicit ProgressBar (std::string label);
    ~ProgressBar();
    ProgressBar (const ProgressBar&) = delete;
    ProgressBar& operator= (const ProgressBar&) = delete;

    /** Replaces the label (a stage of the operation starts). Any thread. */
    void setLabel (const std::string& label);

    /** The text the bar's line ends on when the bar goes, in place of the bar. Any thread. */
    void finish (const std::string& finalLine);

    /** True when the bar is drawn (the error stream is a terminal). */
    bool isDrawn() const;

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
    nothing when the text is not such a number, or a limit below a byte a second (which would
    round to no limit). */
std::optional<juce::int64> parseMaxRate (const std::string& text);

/** The seconds of a --timeout value: a whole number from 1 to 86400; nothing for anything else. */
std::optional<int> parseTimeout (const std::string& text);

/** What `library add` does for `folder` (its containers checked and recorded, the folder listed
    in the settings), unless it is a library folder already; an exit status. */
int adoptIntoLibrary (const juce::File& folder, bool json);

/** Prints "tavik-tool: " + message on the error stream, on a line of its own also while a
    progress bar is drawn there (the bar is drawn again below it). Any thread. */
void printError (const std::string& message);

/** Prints `line` and a line break on the standard output and flushes it. While a progress bar is
    drawn on a terminal and the standard output is a terminal too, the line takes the bar's place
    and the bar is drawn again below it, so that neither is written into the other. Any thread. */
void printOutputLine (const std::string& line);

/** "1:05", "1:02:03": a number of seconds as minutes (or hours) and seconds; "--:--" for a
    negative or unreasonably large value. */
std::string describeTimeLeft (double seconds);
} // namespace varno::tool
