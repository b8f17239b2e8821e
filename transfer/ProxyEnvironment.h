#pragma once

#include <functional>
#include <optional>
#include <string>

namespace varno::transfer
{
/** A proxy server as the usual environment variables name it, in the terms of the BitTorrent
    session (HTTP downloads leave the variables to libcurl, which reads them itself). */
struct ProxyServer
{
    enum class Kind
    {
        http,
        socks4,
        socks5
    };

    Kind kind = Kind::http;
    std::string host;
    int port = 1080;
    std::string user, password;     ///< percent escapes decoded; empty when the value names none
    bool proxyLooksUpNames = false; ///< socks4a:// and socks5h://: host names are sent to the proxy

    bool operator== (const ProxyServer& other) const;
};

/** Reads "[SCHEME://][USER[:PASSWORD]@]HOST[:PORT][/]" as libcurl does: the scheme is http (also
    when it is missing), socks4, socks4a, socks5 or socks5h, and the port defaults to 1080. Nothing
    for an empty host, a port outside 1 to 65535, or another scheme (an HTTPS proxy, which the
    session cannot reach). */
std::optional<ProxyServer> parseProxy (const std::string& text);

/** What the environment says about proxies, read once by the BitTorrent session. */
struct ProxyEnvironment
{
    /** The proxy: the first set of https_proxy, HTTPS_PROXY, http_proxy, all_proxy and ALL_PROXY
        (libcurl ignores an upper-case HTTP_PROXY, and so does this). Nothing when none is set,
        when no_proxy is "*", or when the value cannot be used (`unusable` then holds it). */
    std::optional<ProxyServer> proxy;
    std::string unusable;
    /** no_proxy, else NO_PROXY: host names that are reached directly. */
    std::string noProxy;

    /** `lookup` answers one variable's value, nullptr when it is not set. */
    static ProxyEnvironment read (const std::function<const char*(const char*)>& lookup);

    /** True when the proxy is to be bypassed for `host`: `noProxy` is "*", or one of its entries
        (separated by commas or spaces, a leading dot allowed) is the host or one of its parent
        domains. Letter case is ignored, brackets around an IPv6 address too. */
    bool bypasses (const std::string& host) const;
};

/** True for "localhost" (and names under it), 127.0.0.0/8 and ::1. */
bool isLoopbackHost (const std::string& host);

/** The host of an address such as "http://user@host:port/path", without brackets; empty when it
    names none. */
std::string hostOfUrl (const std::string& url);
} // namespace varno::transfer
