#include "transfer/ProxyEnvironment.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>

namespace varno::transfer
{
namespace
{
std::string lowerCase (std::string text)
{
    for (auto& c : text)
        c = static_cast<char> (juce::CharacterFunctions::toLowerCase (static_cast<juce::juce_wchar> (c)));
    return text;
}

std::string withoutBrackets (const std::string& host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr (1, host.size() - 2);
    return host;
}

// An IPv6 address in brackets ("[::1]", "[fe80::1%eth0]"), or a host name or IPv4 address of
// letters, digits, '-', '.' and '_' (and the bytes of UTF-8 names).
bool isWellFormedHost (const std::string& host)
{
    if (host.empty())
        return false;
    if (host.front() == '[')
    {
        if (host.size() < 4 || host.back() != ']')
            return false;
        const auto address = host.substr (1, host.size() - 2);
        const auto zone = address.find ('%');
        const bool zoneWellFormed =
            zone == std::string::npos
            || (zone + 1 < address.size()
                && juce::String (address.substr (zone + 1))
                       .containsOnly ("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_."));
        return address.find (':') < zone
               && juce::String (address.substr (0, zone)).containsOnly ("0123456789abcdefABCDEF:.") && zoneWellFormed;
    }
    return std::all_of (host.begin(), host.end(),
                        [] (char c)
                        {
                            const auto byte = static_cast<unsigned char> (c);
                            return byte >= 0x80 || std::isalnum (byte) || c == '-' || c == '.' || c == '_';
                        });
}

std::string percentDecoded (const std::string& text)
{
    return juce::URL::removeEscapeChars (juce::String::fromUTF8 (text.c_str())).toStdString();
}
} // namespace

bool ProxyServer::operator== (const ProxyServer& other) const
{
    return kind == other.kind && host == other.host && port == other.port && user == other.user
           && password == other.password && proxyLooksUpNames == other.proxyLooksUpNames;
}

std::optional<ProxyServer> parseProxy (const std::string& text)
{
    ProxyServer server;
    std::string rest = juce::String (text).trim().toStdString();

    if (const auto schemeEnd = rest.find ("://"); schemeEnd != std::string::npos)
    {
        const auto scheme = lowerCase (rest.substr (0, schemeEnd));
        rest = rest.substr (schemeEnd + 3);
        if (scheme == "socks4" || scheme == "socks4a")
            server.kind = ProxyServer::Kind::socks4;
        else if (scheme == "socks5" || scheme == "socks5h")
            server.kind = ProxyServer::Kind::socks5;
        else if (scheme != "http")
            return std::nullopt;
        server.proxyLooksUpNames = scheme == "socks4a" || scheme == "socks5h";
    }

    rest = rest.substr (0, rest.find ('/'));
    if (const auto at = rest.rfind ('@'); at != std::string::npos)
    {
        const auto credentials = rest.substr (0, at);
        rest = rest.substr (at + 1);
        const auto colon = credentials.find (':');
        server.user = percentDecoded (credentials.substr (0, colon));
        if (colon != std::string::npos)
            server.password = percentDecoded (credentials.substr (colon + 1));
    }

    // The port follows the last colon, unless that colon is inside an IPv6 address's brackets.
    const auto colon = rest.rfind (':');
    const auto bracket = rest.rfind (']');
    const bool bracketed = ! rest.empty() && rest.front() == '[';
    if (colon != std::string::npos && (bracketed ? bracket != std::string::npos && colon > bracket : true))
    {
        const juce::String port (rest.substr (colon + 1));
        if (port.isEmpty() || ! port.containsOnly ("0123456789") || port.length() > 5)
            return std::nullopt;
        server.port = port.getIntValue();
        rest = rest.substr (0, colon);
    }
    // A host that is not one ("[::1" with its bracket left open, "proxy name", "a]b") is refused,
    // never handed on as a name to look up.
    if (! isWellFormedHost (rest) || server.port < 1 || server.port > 65535)
        return std::nullopt;
    server.host = withoutBrackets (rest);
    return server;
}

ProxyEnvironment ProxyEnvironment::read (const std::function<const char*(const char*)>& lookup)
{
    ProxyEnvironment environment;
    for (const auto* name : { "https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY" })
    {
        const char* value = lookup (name);
        if (value == nullptr || *value == 0)
            continue;
        environment.proxy = parseProxy (value);
        if (! environment.proxy.has_value())
            environment.unusable = value;
        break;
    }
    for (const auto* name : { "no_proxy", "NO_PROXY" })
    {
        if (const char* value = lookup (name); value != nullptr && *value != 0)
        {
            environment.noProxy = value;
            break;
        }
    }
    if (juce::String (environment.noProxy).trim() == "*")
        environment.proxy.reset();
    return environment;
}

bool ProxyEnvironment::bypasses (const std::string& host) const
{
    const auto name = lowerCase (withoutBrackets (host));
    juce::StringArray entries;
    entries.addTokens (juce::String (noProxy), ", \t", {});
    for (auto entry : entries)
    {
        entry = entry.trim().toLowerCase();
        if (entry == "*")
            return true;
        entry = juce::String (withoutBrackets (entry.trimCharactersAtStart (".").toStdString()));
        if (entry.isEmpty())
            continue;
        const auto wanted = entry.toStdString();
        if (name == wanted
            || (name.size() > wanted.size() && name.compare (name.size() - wanted.size(), wanted.size(), wanted) == 0
                && name[name.size() - wanted.size() - 1] == '.'))
            return true;
    }
    return false;
}

bool isLoopbackHost (const std::string& host)
{
    const auto name = lowerCase (withoutBrackets (host));
    if (name == "localhost" || juce::String (name).endsWith (".localhost") || name == "::1")
        return true;
    juce::StringArray parts;
    parts.addTokens (juce::String (name), ".", {});
    if (parts.size() != 4 || parts[0] != "127")
        return false;
    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 3 || ! part.containsOnly ("0123456789") || part.getIntValue() > 255)
            return false;
    return true;
}

std::string hostOfUrl (const std::string& url)
{
    auto rest = url;
    if (const auto schemeEnd = rest.find ("://"); schemeEnd != std::string::npos)
        rest = rest.substr (schemeEnd + 3);
    rest = rest.substr (0, rest.find_first_of ("/?#"));
    if (const auto at = rest.rfind ('@'); at != std::string::npos)
        rest = rest.substr (at + 1);
    if (! rest.empty() && rest.front() == '[')
        return rest.substr (1, rest.find (']') - 1);
    return rest.substr (0, rest.find (':'));
}
} // namespace varno::transfer
