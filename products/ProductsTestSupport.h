#pragma once

#include "products/PageMessenger.h"

#include "testing/LogCapture.h"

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

using varno::testing::LogCapture;

} // namespace varno::products::testing
