/*
 * Sets up the program's logging with spdlog: a rotating file sink, falling back to the process's
 * error stream, and std::cerr routed through a 256-byte buffer whose text is logged at error
 * level. The buffer's sync hands its pending text to a callback and empties the put area; overflow
 * syncs before storing the character that did not fit.
 */
#include "app/Logging.h"

#include "settings/AppInfo.h"
#include "support/SupportBundle.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <iostream>

namespace varno
{
namespace
{
// 5 MiB, 5,242,880 bytes, per file before rotation; with one backup at most two files exist.
constexpr size_t maxLogSize = 5 * 1024 * 1024;
constexpr size_t logBackups = 1;
} // namespace

OutputDebugStringBuf::OutputDebugStringBuf (std::function<void (const std::string&)> callback)
    : onText (std::move (callback))
{
    // The put area is the fixed array, so writes land there rather than in a growing string.
    setp (buffer, buffer + bufferSize);
}

int OutputDebugStringBuf::sync()
{
    // Text is taken and the put area reset before the callback, so the buffer is empty again even
    // when the callback fails.
    const std::string text (pbase(), static_cast<size_t> (pptr() - pbase()));
    setp (buffer, buffer + bufferSize);

    // Returning -1 makes the stream set badbit, as the tests check.
    if (! onText)
        return -1;
    try
    {
        onText (text);
    }
    catch (...)
    {
        return -1;
    }
    return 0;
}

OutputDebugStringBuf::int_type OutputDebugStringBuf::overflow (int_type c)
{
    // Reached when the 256 bytes are full: they are handed over first, then c goes into the
    // emptied buffer, so it is kept even when the sync failed.
    const auto synced = sync();
    if (! traits_type::eq_int_type (c, traits_type::eof()))
    {
        *pptr() = traits_type::to_char_type (c);
        pbump (1);
    }
    return synced == 0 ? 0 : -1;
}

OutputDebugStringBuf& stderrBuffer()
{
    // Deliberately never destroyed: the error stream may be written to during static destruction.
    static auto* buffer = new OutputDebugStringBuf (
        [] (const std::string& text)
        {
            // After shutdown there is no logger; the text is dropped.
            if (auto* logger = spdlog::default_logger_raw())
                logger->error ("REDIRECTED STDERR: {0}", text);
        });
    return *buffer;
}

juce::File logFile()
{
    return support::logFile();
}

bool setUpLogging()
{
    std::cerr.rdbuf (&stderrBuffer());
    std::cerr.clear();

    const auto file = logFile();
    file.getParentDirectory().createDirectory();

    spdlog::sink_ptr sink;
    std::string failure;
    try
    {
        sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt> (file.getFullPathName().toStdString(), maxLogSize,
                                                                       logBackups, true);
    }
    catch (const std::exception& e)
    {
        failure = e.what();
        // The C error stream, not std::cerr: that one now feeds the logger itself.
        sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    }
    sink->set_level (spdlog::level::info);

    auto logger = std::make_shared<spdlog::logger> (AppInfo::version, sink);
    logger->set_level (spdlog::level::trace);
    spdlog::flush_every (std::chrono::seconds (1));
    spdlog::set_default_logger (logger);

    if (! failure.empty())
        spdlog::error ("Could not open the log file {}, logging to the error stream instead: {}",
                       file.getFullPathName().toStdString(), failure);
    return failure.empty();
}

void shutDownLogging()
{
    spdlog::shutdown();
}
} // namespace varno
