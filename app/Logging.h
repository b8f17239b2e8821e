#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <sstream>
#include <string>

namespace varno
{
/** A stream buffer that hands everything written to it to a callback: the whole 256-byte put area
    when it fills, and the pending text at every synchronise. The standard error stream uses one
    (`stderrBuffer`) so that each output operation on it becomes one error line in the log.
    Not locked: writers on several threads may interleave, as with any stream. */
class OutputDebugStringBuf : public std::basic_stringbuf<char>
{
public:
    static constexpr size_t bufferSize = 256;

    explicit OutputDebugStringBuf (std::function<void (const std::string&)> callback = {});

    /** The callback that receives the pending text; returning by throwing makes sync fail. */
    std::function<void (const std::string&)> onText;

protected:
    int sync() override;
    int_type overflow (int_type c) override;

private:
    char buffer[bufferSize];
};

/** The process-wide buffer behind the standard error stream, created on first use and kept until
    the process ends. Its text is logged at error level as "REDIRECTED STDERR: {0}". */
OutputDebugStringBuf& stderrBuffer();

/** Where the log lives: the application folder + the application name + ".log". */
juce::File logFile();

/** Starts logging (message thread, once at start-up): redirects std::cerr into the log, opens the
    rotating log file (5 MiB, one backup, rotated on open), installs a logger named after the
    application version as the default logger and flushes it every second.

    When the log file cannot be opened or rotated (for example a folder without write access), the
    application still starts: the logger then writes to the process's real error stream and its
    first line says why. Returns false in that case. */
bool setUpLogging();

/** Stops the periodic flush, flushes and drops every logger (message thread, at shutdown). */
void shutDownLogging();
} // namespace varno
