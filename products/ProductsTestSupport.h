#pragma once

#include "products/PageMessenger.h"

#include "testing/LogCapture.h"

#include <mutex>
#include <string>
#include <vector>

namespace varno::products::testing
{
/** Text as it stands inside a JSON string of the page's messages (escaped as the toolkit writes
    JSON: Windows' backslashes doubled), without the quotes. */
inline std::string jsonText (const juce::String& text)
{
    const auto quoted = juce::JSON::toString (text).toStdString();
    return quoted.substr (1, quoted.size() - 2);
}

/** A file's full path inside a JSON string of the page's messages. */
inline std::string jsonText (const juce::File& file)
{
    return jsonText (file.getFullPathName());
}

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
