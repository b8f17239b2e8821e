#pragma once

#include <cstddef>
#include <string_view>

namespace varno
{
/** How deep arrays and objects may nest in JSON the client reads. Real messages, product objects
    and catalogues nest a handful of levels; the toolkit's parser (and the web view helper's)
    recurse once per level, so a text nested a hundred thousand levels deep would overflow a
    thread's stack. */
inline constexpr int maxJsonDepth = 256;

/** The byte offset of the bracket that opens level `limit` + 1 in `text`, or `std::string_view::npos`
    when arrays and objects nest at most `limit` levels deep. One pass over the bytes: brackets
    inside strings (quoted with '"' or '\'', with backslash escapes) do not count; the text need
    not be valid JSON (the parser judges that afterwards). Pure; any thread. Header-only: the web
    view's helper program uses it too. */
inline std::size_t jsonTooDeepAt (std::string_view text, int limit = maxJsonDepth)
{
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return i;
        }
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return std::string_view::npos;
}
} // namespace varno
