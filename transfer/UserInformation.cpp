#include "transfer/UserInformation.h"

#include <cstring>

namespace varno::transfer
{
namespace
{
// Where an address's authority (its user information and host) ends: at its path, query or
// fragment, or where the text around it takes over.
bool endsAuthority (char c)
{
    return std::strchr ("/?#\"'<>`[]{}|\\^ \t\r\n", c) != nullptr || c == 0;
}

// Appends the authority that starts at `from` to `out`, its user information hidden, and answers
// where it ended. The user information ends at the authority's last '@'.
size_t appendAuthority (const std::string& text, size_t from, std::string& out)
{
    auto end = from;
    auto at = std::string::npos;
    // An IPv6 host stands in brackets, which otherwise end the authority.
    for (; end < text.size(); ++end)
    {
        if (text[end] == '@')
            at = end;
        else if (text[end] == '[' && (end == from || text[end - 1] == '@'))
            end = std::min (text.find (']', end), text.size() - 1);
        else if (endsAuthority (text[end]))
            break;
    }
    if (at == std::string::npos)
    {
        out.append (text, from, end - from);
        return end;
    }
    out += hiddenUserInformation;
    out.append (text, at, end - at);
    return end;
}
} // namespace

std::string addressWithoutUserInformation (const std::string& address)
{
    const auto schemeEnd = address.find ("://");
    const auto authority = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    std::string out (address, 0, authority);
    const auto end = appendAuthority (address, authority, out);
    out.append (address, end, std::string::npos);
    return out;
}

std::string hideUserInformation (const std::string& text)
{
    std::string out;
    out.reserve (text.size());
    size_t copied = 0;
    for (auto scheme = text.find ("://"); scheme != std::string::npos; scheme = text.find ("://", copied))
    {
        const auto authority = scheme + 3;
        out.append (text, copied, authority - copied);
        copied = appendAuthority (text, authority, out);
    }
    out.append (text, copied, std::string::npos);
    return out;
}
} // namespace varno::transfer
