/*
 * Shared helpers for the tool's commands: a process-wide stop flag, a terminal progress bar drawn
 * by a background thread, parsers for paths, rates and timeouts, and line printing. Every write to
 * the error stream, and every output line, goes through one mutex together with barLineOpen. As a
 * result, a printed line first clears a bar line still standing on the terminal, and the bar's
 * next redraw puts it back below. The bar runs only when the error stream is a terminal; otherwise
 * the progress values are written but never shown.
 */
#include "ToolSupport.h"

#include "settings/AppSettings.h"
#include "settings/SettingsFile.h"
#include "transfer/DownloadRate.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace varno::tool
{
namespace
{
std::string bar (double fraction, int width)
{
    // Rounds to the nearest cell: a fraction of 0.5 over 30 cells gives 15 '#' and 15 '-'. The
    // caller clamps the fraction to 0..1 first, which keeps filled within 0..width.
    const int filled = static_cast<int> (fraction * width + 0.5);
    return std::string (static_cast<size_t> (filled), '#') + std::string (static_cast<size_t> (width - filled), '-');
}

/** Serialises what goes to the error stream: the redraws of a bar and the lines printed meanwhile. */
std::mutex& errorStreamLock()
{
    static std::mutex lock;
    return lock;
}

/** True while a bar's line stands on the terminal without its line break. Under errorStreamLock. */
bool barLineOpen = false;
} // namespace

std::atomic<bool>& stopFlag()
{
    // A function-local static, so the signal handlers and the commands share one flag that lives
    // for the whole process.
    static std::atomic<bool> flag{ false };
    return flag;
}

struct ProgressBar::Drawer
{
    using Clock = std::chrono::steady_clock;

    // The thread starts in the constructor body, after every member has been initialised, and only
    // on a terminal. Without a terminal, no thread is started and the destructor has nothing to
    // join.
    Drawer (ProgressBar& owner, std::string label) : label (std::move (label)), terminal (isatty (STDERR_FILENO) != 0)
    {
        if (terminal)
            thread = std::thread ([this, &owner] { run (owner); });
    }

    // Setting finished and waking the thread makes it draw one last frame, write the final line,
    // and end the line. The join means destroying the bar waits until that last line is on the
    // stream.
    ~Drawer()
    {
        if (! terminal)
            return;
        {
            std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }
        wake.notify_all();
        thread.join();
    }

    void setLabel (const std::string& newLabel)
    {
        std::lock_guard<std::mutex> lock (mutex);
        label = newLabel;
        restartReckoning = true;
    }

    void finish (const std::string& line)
    {
        std::lock_guard<std::mutex> lock (mutex);
        finalLine = line;
    }

    // The loop draws before it tests finished, so the last progress is drawn once more after the
    // owner is done. Between frames it waits 250 ms, or less when woken. Holding the lock while
    // drawing makes setLabel and finish wait for a frame to end.
    void run (ProgressBar& owner)
    {
        std::unique_lock<std::mutex> lock (mutex);
        for (;;)
        {
            draw (owner);
            if (finished)
                break;
            wake.wait_for (lock, std::chrono::milliseconds (250));
        }
        const std::lock_guard<std::mutex> streamLock (errorStreamLock());
        if (finalLine.has_value())
            std::fprintf (stderr, "\r%s\033[K", finalLine->c_str());
        std::fputc ('\n', stderr);
        std::fflush (stderr);
        barLineOpen = false;
    }

    /** Seconds until the progress reaches 1 at the pace it has kept since the reckoning began;
        negative while that is unknown. */
    double secondsLeft (double fraction)
    {
        const auto now = Clock::now();
        // The reckoning restarts after a label change, or when progress goes backwards.
        if (restartReckoning || fraction < originFraction)
        {
            restartReckoning = false;
            originTime = now;
            originFraction = fraction;
        }
        const double elapsed = std::chrono::duration<double> (now - originTime).count();
        // For the first second after a restart there is no estimate.
        if (elapsed < 1.0 || fraction <= originFraction)
            return -1.0;
        // For example, with an origin of 0.2 and 0.4 reached 10 s later: (1 − 0.4) × 10 / 0.2 = 30
        // s left.
        return (1.0 - fraction) * elapsed / (fraction - originFraction);
    }

    void draw (ProgressBar& owner)
    {
        double fraction = owner.progress.load();
        fraction = fraction < 0.0 ? 0.0 : (fraction > 1.0 ? 1.0 : fraction);
        // Speed is read in bytes per second and shown in MiB/s.
        const double mebibytesPerSecond = owner.speed.load() / (1024.0 * 1024.0);
        const auto timeLeft = describeTimeLeft (secondsLeft (fraction));
        const std::lock_guard<std::mutex> streamLock (errorStreamLock());
        std::fprintf (stderr, "\r%s  [%s] %5.1f%%  %.1f MiB/s  %s left\033[K", label.c_str(),
                      bar (fraction, 30).c_str(), fraction * 100.0, mebibytesPerSecond, timeLeft.c_str());
        std::fflush (stderr);
        barLineOpen = true;
    }

    std::string label;
    std::optional<std::string> finalLine;
    bool terminal;
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    bool restartReckoning = true;
    Clock::time_point originTime;
    double originFraction = 0.0;
    std::thread thread;
};

ProgressBar::ProgressBar (std::string label) : drawer (std::make_unique<Drawer> (*this, std::move (label))) {}

ProgressBar::~ProgressBar() = default;

void ProgressBar::setLabel (const std::string& label)
{
    drawer->setLabel (label);
}

void ProgressBar::finish (const std::string& finalLine)
{
    drawer->finish (finalLine);
}

bool ProgressBar::isDrawn() const
{
    // True only when the error stream is a terminal and a bar thread was started.
    return drawer->terminal;
}

int runWithProgress (
    const std::string& label,
    const std::function<void (std::atomic<bool>&, std::atomic<double>&, std::atomic<double>&)>& operation,
    const std::string& stoppedNote)
{
    try
    {
        {
            // The inner scope destroys the bar before the stop check, so the bar's closing line
            // break comes before the stopped note.
            ProgressBar progressBar (label);
            operation (stopFlag(), progressBar.progress, progressBar.speed);
        }
        // The stop flag alone decides the result: an operation that completes after Ctrl-C still
        // returns exitStopped.
        if (stopFlag().load())
        {
            if (! stoppedNote.empty())
                printError (stoppedNote);
            return exitStopped;
        }
        return exitSuccess;
    }
    catch (const std::exception& error)
    {
        printError (error.what());
        return exitFailure;
    }
}

std::unique_ptr<SettingsFile> openSettings()
{
    auto options = settingsFileOptions();
    // In JUCE's PropertiesFile options, a negative delay means changes are saved only when a save
    // is asked for explicitly.
    options.millisecondsBeforeSaving = -1;
    return std::make_unique<SettingsFile> (options.getDefaultFile(), options);
}

juce::File fileArgument (const std::string& path)
{
    // Relative paths are resolved against the working directory; JUCE's getChildFile returns
    // absolute paths unchanged.
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path.c_str()));
}

std::optional<juce::int64> parseMaxRate (const std::string& text)
{
    const auto value = juce::String::fromUTF8 (text.c_str()).trim();
    // Accepts digits with at most one dot and not a lone dot. So "1.5" passes, while "1.2.3" and
    // "-1" are rejected.
    const bool oneNumber = value.isNotEmpty() && value.containsOnly ("0123456789.")
                           && value.indexOfChar ('.') == value.lastIndexOfChar ('.') && value != ".";
    if (! oneNumber)
        return std::nullopt;
    const auto mebibytesPerSecond = value.getDoubleValue();
    // Zero passes this check; a positive rate below transfer::smallestRateLimit is rejected.
    if (mebibytesPerSecond > 0.0 && mebibytesPerSecond * 1024.0 * 1024.0 < transfer::smallestRateLimit)
        return std::nullopt;
    return transfer::bytesPerSecondFromMiB (mebibytesPerSecond);
}

std::optional<int> parseTimeout (const std::string& text)
{
    const auto value = juce::String::fromUTF8 (text.c_str()).trim();
    // The five-digit limit keeps getIntValue from overflowing. "99999" passes this check but then
    // fails the range check of 1 to 86400 seconds.
    if (value.isEmpty() || value.length() > 5 || ! value.containsOnly ("0123456789"))
        return std::nullopt;
    const auto seconds = value.getIntValue();
    if (seconds < 1 || seconds > 86400)
        return std::nullopt;
    return seconds;
}

void printError (const std::string& message)
{
    const std::lock_guard<std::mutex> lock (errorStreamLock());
    // The line takes the bar's place; the bar's next redraw puts it back below.
    if (barLineOpen)
        std::fputs ("\r\033[K", stderr);
    barLineOpen = false;
    std::fprintf (stderr, "tavik-tool: %s\n", message.c_str());
    std::fflush (stderr);
}

void printOutputLine (const std::string& line)
{
    // The bar is cleared only when the standard output shares the terminal. When the output goes
    // to a file, the bar line stays where it is.
    static const bool outputOnTerminal = isatty (STDOUT_FILENO) != 0;
    const std::lock_guard<std::mutex> lock (errorStreamLock());
    if (barLineOpen && outputOnTerminal)
    {
        std::fputs ("\r\033[K", stderr);
        std::fflush (stderr);
        barLineOpen = false;
    }
    std::fputs (line.c_str(), stdout);
    std::fputc ('\n', stdout);
    std::fflush (stdout);
}

std::string describeTimeLeft (double seconds)
{
    // NaN, negative values and 100 hours or more all show "--:--". For example, 3725.4 rounds to
    // 3725 and gives "1:02:05", and 125 gives "2:05".
    if (! (seconds >= 0.0) || seconds >= 100.0 * 3600.0)
        return "--:--";
    const auto whole = static_cast<long> (seconds + 0.5);
    char text[32];
    if (whole >= 3600)
        std::snprintf (text, sizeof (text), "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf (text, sizeof (text), "%ld:%02ld", whole / 60, whole % 60);
    return text;
}
} // namespace varno::tool
