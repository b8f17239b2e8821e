#pragma once

#include <string>

namespace varno::platform
{
/** What stands in a log line for a secret. */
inline constexpr const char* hiddenText = "<hidden>";

/** `text` with the value of every "token" query parameter ("?token=...", "&token=...", up to the
    next "&", "#", quote, angle bracket or white space) replaced by `hiddenText`, so that a page
    address carrying the login token can be logged or printed. Pure; any thread. Header-only: the
    web view's helper program uses it too. */
inline std::string redactToken (std::string text)
{
    static const std::string key = "token=";
    for (auto at = text.find (key); at != std::string::npos; at = text.find (key, at))
    {
        const bool isParameter = at > 0 && (text[at - 1] == '?' || text[at - 1] == '&' || text[at - 1] == ';');
        at += key.size();
        if (! isParameter)
            continue;
        auto end = text.find_first_of ("&#;\"'<> \t\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        text.replace (at, end - at, hiddenText);
        at += std::string (hiddenText).size();
    }
    return text;
}
} // namespace varno::platform
