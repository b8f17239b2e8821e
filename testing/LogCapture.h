#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace varno::testing
{
/** For tests: makes a logger that keeps its lines in memory the default logger while it lives. */
class LogCapture
{
public:
    LogCapture()
        : sink (std::make_shared<spdlog::sinks::ringbuffer_sink_mt> (10000)), previous (spdlog::default_logger())
    {
        auto logger = std::make_shared<spdlog::logger> ("test", sink);
        logger->set_pattern ("%l %v");
        logger->set_level (spdlog::level::trace);
        spdlog::set_default_logger (logger);
    }

    ~LogCapture() { spdlog::set_default_logger (previous); }

    /** The lines logged so far, each "LEVEL text" (level as "info", "warning", "error"...). */
    std::vector<std::string> lines() const
    {
        auto result = sink->last_formatted();
        for (auto& line : result)
            while (! line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
        return result;
    }

    bool contains (const std::string& line) const
    {
        for (const auto& each : lines())
            if (each == line)
                return true;
        return false;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
    std::shared_ptr<spdlog::logger> previous;
};
} // namespace varno::testing
