#include "web/PageOrigin.h"
#include "web/WebComponent.h"

#include <gtest/gtest.h>

namespace varno
{
TEST (PageOrigin, IsSchemeHostAndPortAsBrowsersWriteIt)
{
    const std::pair<const char*, const char*> cases[] = {
        { "https://store.varno.example", "https://store.varno.example" },
        { "https://Store.Varno.Example/library/sounds?x=1#top", "https://store.varno.example" },
        { "HTTPS://store.varno.example:443/", "https://store.varno.example" },
        { "http://127.0.0.1:8080/store", "http://127.0.0.1:8080" },
        { "http://localhost:80", "http://localhost" },
        { "https://store.varno.example:8443", "https://store.varno.example:8443" },
        { "https://user:secret@store.varno.example/", "https://store.varno.example" },
        { "http://[::1]:9000/page", "http://[::1]:9000" },
        { "store.varno.example", "null" },
        { "file:///home/user/page.html", "null" },
        { "", "null" },
    };
    for (const auto& [address, origin] : cases)
    {
        SCOPED_TRACE (address);
        EXPECT_EQ (originOf (address), origin);
    }
}

TEST (PageAddress, CarriesTheStoredTokenUnescapedUnlessItIsEmpty)
{
    const juce::String base ("https://store.varno.example");
    EXPECT_EQ (WebComponent::pageAddress (base, std::nullopt), base);
    EXPECT_EQ (WebComponent::pageAddress (base, juce::String()), base);
    EXPECT_EQ (WebComponent::pageAddress (base, juce::String ("abc")), base + "?token=abc");
    EXPECT_EQ (WebComponent::pageAddress (base, juce::String ("a b&c")), base + "?token=a b&c");
}
} // namespace varno
