#include "transfer/ProxyEnvironment.h"

#include "transfer/DownloadRate.h"
#include "transfer/UserInformation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace varno::transfer
{
TEST (ProxyEnvironmentTest, ReadsProxyAddressesAsLibcurlDoes)
{
    using Kind = ProxyServer::Kind;
    struct Case
    {
        const char* text;
        std::optional<ProxyServer> expected;
    };
    const std::vector<Case> cases = {
        { "proxy.studio.lan", ProxyServer{ Kind::http, "proxy.studio.lan", 1080, "", "", false } },
        { "http://proxy:3128/", ProxyServer{ Kind::http, "proxy", 3128, "", "", false } },
        { "HTTP://ann:s%40cret@proxy:8080", ProxyServer{ Kind::http, "proxy", 8080, "ann", "s@cret", false } },
        { "socks5://10.0.0.1:9050", ProxyServer{ Kind::socks5, "10.0.0.1", 9050, "", "", false } },
        { "socks5h://proxy", ProxyServer{ Kind::socks5, "proxy", 1080, "", "", true } },
        { "socks4a://[::1]:1081", ProxyServer{ Kind::socks4, "::1", 1081, "", "", true } },
        { "https://proxy:443", std::nullopt },
        { "ftp://proxy", std::nullopt },
        { "http://:8080", std::nullopt },
        { "http://proxy:0", std::nullopt },
        { "http://proxy:99999", std::nullopt },
        { "http://proxy:port", std::nullopt },
        { "http://[::1]:3128", ProxyServer{ Kind::http, "::1", 3128, "", "", false } },
        { "http://[fe80::1%eth0]", ProxyServer{ Kind::http, "fe80::1%eth0", 1080, "", "", false } },
        { "http://proxy_1.studio.lan", ProxyServer{ Kind::http, "proxy_1.studio.lan", 1080, "", "", false } },
        // Malformed hosts are refused, never looked up as names.
        { "http://[::1", std::nullopt },
        { "http://[::1:3128", std::nullopt },
        { "socks5://ann:pw@[::1", std::nullopt },
        { "http://[proxy]:3128", std::nullopt },
        { "http://[::1]x:3128", std::nullopt },
        { "http://a]b:3128", std::nullopt },
        { "http://::1", std::nullopt },
        { "http://proxy name:3128", std::nullopt },
        { "http://proxy\"x", std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto parsed = parseProxy (c.text);
        ASSERT_EQ (parsed.has_value(), c.expected.has_value());
        if (parsed.has_value())
        {
            EXPECT_TRUE (*parsed == *c.expected) << parsed->host << " " << parsed->port << " " << parsed->user;
        }
    }
}

TEST (ProxyEnvironmentTest, TakesTheFirstVariableSetAndNamesAnUnusableOne)
{
    using Variables = std::map<std::string, std::string>;
    const auto read = [] (const Variables& variables)
    {
        return ProxyEnvironment::read (
            [&variables] (const char* name) -> const char*
            {
                const auto found = variables.find (name);
                return found != variables.end() ? found->second.c_str() : nullptr;
            });
    };

    EXPECT_FALSE (read ({}).proxy.has_value());
    EXPECT_EQ (read ({ { "http_proxy", "http://plain:1" }, { "https_proxy", "http://secure:2" } }).proxy->host,
               "secure");
    EXPECT_EQ (read ({ { "http_proxy", "http://plain:1" }, { "all_proxy", "socks5://any:3" } }).proxy->host, "plain");
    EXPECT_EQ (read ({ { "ALL_PROXY", "socks5://any:3" }, { "https_proxy", "" } }).proxy->host, "any");
    // As libcurl: an upper-case HTTP_PROXY is not read.
    EXPECT_FALSE (read ({ { "HTTP_PROXY", "http://plain:1" } }).proxy.has_value());

    const auto unusable = read ({ { "https_proxy", "https://secure:443" }, { "http_proxy", "http://plain:1" } });
    EXPECT_FALSE (unusable.proxy.has_value());
    EXPECT_EQ (unusable.unusable, "https://secure:443");

    EXPECT_FALSE (read ({ { "http_proxy", "http://plain:1" }, { "no_proxy", "*" } }).proxy.has_value());
    EXPECT_EQ (read ({ { "NO_PROXY", "upper" } }).noProxy, "upper");
    EXPECT_EQ (read ({ { "NO_PROXY", "upper" }, { "no_proxy", "lower" } }).noProxy, "lower");
}

TEST (ProxyEnvironmentTest, NoProxyEntriesMatchHostsAndTheirDomains)
{
    struct Case
    {
        const char* noProxy;
        const char* host;
        bool bypassed;
    };
    const std::vector<Case> cases = {
        { "localhost,127.0.0.1", "127.0.0.1", true },
        { "localhost, 127.0.0.1", "LOCALHOST", true },
        { "localhost,127.0.0.1", "127.0.0.2", false },
        { "*", "store.example.net", true },
        { "example.net", "store.example.net", true },
        { ".example.net", "store.example.net", true },
        { "example.net", "badexample.net", false },
        { "store.example.net", "example.net", false },
        { "::1", "[::1]", true },
        { "", "127.0.0.1", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.noProxy) + " / " + c.host);
        ProxyEnvironment environment;
        environment.noProxy = c.noProxy;
        EXPECT_EQ (environment.bypasses (c.host), c.bypassed);
    }
}

TEST (ProxyEnvironmentTest, LoopbackHostsAndTheHostOfAnAddress)
{
    for (const char* host : { "localhost", "LocalHost", "tracker.localhost", "127.0.0.1", "127.1.2.3", "::1", "[::1]" })
        EXPECT_TRUE (isLoopbackHost (host)) << host;
    for (const char* host : { "128.0.0.1", "127.0.0.256", "127.example.net", "localhost.example.net", "::2", "" })
        EXPECT_FALSE (isLoopbackHost (host)) << host;

    EXPECT_EQ (hostOfUrl ("http://127.0.0.1:8080/files/a.rar"), "127.0.0.1");
    EXPECT_EQ (hostOfUrl ("https://ann@store.example.net/announce?x=1"), "store.example.net");
    EXPECT_EQ (hostOfUrl ("udp://[::1]:6969/announce"), "::1");
    EXPECT_EQ (hostOfUrl ("http://tracker"), "tracker");
}

TEST (UserInformationTest, TheUserInformationOfAnAddressIsHidden)
{
    struct Case
    {
        const char* address;
        const char* expected;
    };
    const Case cases[] = {
        { "http://ann:s%40cret@proxy:8080", "http://<hidden>@proxy:8080" },
        { "ann:secret@proxy:3128", "<hidden>@proxy:3128" },
        { "socks5h://ann@[::1]:1080/", "socks5h://<hidden>@[::1]:1080/" },
        { "socks5://ann:pw@[::1", "socks5://<hidden>@[::1" },
        { "https://proxy:443", "https://proxy:443" },
        { "http://proxy/x@y", "http://proxy/x@y" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (addressWithoutUserInformation (c.address), c.expected);

    EXPECT_EQ (hideUserInformation ("from http://a:b@one/x and 'https://c@two?u=v@w' to ftp://three"),
               "from http://<hidden>@one/x and 'https://<hidden>@two?u=v@w' to ftp://three");
}

TEST (DownloadRateTest, MebibytesPerSecondInBytes)
{
    EXPECT_EQ (bytesPerSecondFromMiB (2.0), 2 * 1024 * 1024);
    EXPECT_EQ (bytesPerSecondFromMiB (0.5), 512 * 1024);
    EXPECT_EQ (bytesPerSecondFromMiB (0.0), 0);
    EXPECT_EQ (bytesPerSecondFromMiB (-3.0), 0);
    EXPECT_EQ (bytesPerSecondFromMiB (std::nan ("")), 0);
    // A limit never rounds to no limit.
    EXPECT_EQ (bytesPerSecondFromMiB (0.00000001), smallestRateLimit);
    EXPECT_GT (bytesPerSecondFromMiB (1.0e30), 0);
}
} // namespace varno::transfer
