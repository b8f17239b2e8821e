#pragma once

#include "products/PageMessenger.h"

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <string>
#include <vector>

namespace varno::products::testing
{
/** Keeps every router message as the compact JSON text the page would receive. */
class RecordingMessenger : public PageMessenger
{
public:
    void callRouter (const juce::var& message) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        messages.push_back (juce::JSON::toString (message, true).toStdString());
    }

    std::vector<std::string> all() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return messages;
    }

    /** The "notify" messages only. */
    std::vector<std::string> notifications() const
    {
        std::vector<std::string> result;
        for (const auto& message : all())
            if (message.rfind ("[\"notify\"", 0) == 0)
                result.push_back (message);
        return result;
    }

    std::string last() const
    {
        const auto list = all();
        return list.empty() ? std::string() : list.back();
    }

    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        messages.clear();
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> messages;
};

/** Makes a logger that keeps its lines in memory the default logger while it lives. */
class LogCapture
{
public:
    LogCapture()
        : sink (std::make_shared<spdlog::sinks::ringbuffer_sink_mt> (10000))
        , previous (spdlog::default_logger())
    {
        auto logger = std::make_shared<spdlog::logger> ("test", sink);
        logger->set_pattern ("%l %v");
        logger->set_level (spdlog::level::trace);
        spdlog::set_default_logger (logger);
    }

    ~LogCapture() { spdlog::set_default_logger (previous); }

    /** The lines logged so far, each "LEVEL text" (level as "info", "error"...). */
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
} // namespace varno::products::testing
