#pragma once

#include <string>

namespace varno::platform
{
/** What stands in a log line for a secret. */
inline constexpr const char* hiddenText = "<hidden>";

/** `text` with the value of every "token" query parameter ("?token=...", "&token=...", up to the
    next "&", "#", quote, angle bracket or white space) replaced by `hiddenText`, so that a page
    address carrying the login token can be logged or printed. One pass: the work grows with the
    length of the text only, however many parameters it holds. Pure; any thread. Header-only: the
    web view's helper program uses it too. */
inline std::string redactToken (const std::string& text)
{
    static const std::string key = "token=";
    std::string out;
    size_t copied = 0;
    for (auto at = text.find (key); at != std::string::npos; at = text.find (key, at))
    {
        const bool isParameter = at > 0 && (text[at - 1] == '?' || text[at - 1] == '&' || text[at - 1] == ';');
        at += key.size();
        if (! isParameter)
            continue;
        auto end = text.find_first_of ("&#;\"'<> \t\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        out.append (text, copied, at - copied);
        out += hiddenText;
        copied = at = end;
    }
    if (copied == 0)
        return text;
    out.append (text, copied, std::string::npos);
    return out;
}
} // namespace varno::platform
