// The "LanPeers" entries, and which addresses count as the local network for the speed limit and
// for seeding.

#include "transfer/LanPeers.h"

#include <gtest/gtest.h>

#include <libtorrent/address.hpp>
#include <libtorrent/session_handle.hpp>

namespace varno::transfer
{
namespace
{
// Each entry's expected peer, or nullopt where parseLanPeer must refuse it: brackets, a zone
// suffix after %, the port's bounds 1 and 65535, overlong and non-digit ports, text after the
// closing bracket.
TEST (LanPeersTest, EntriesAreHostAndPort)
{
    struct Case
    {
        const char* entry;
        std::optional<LanPeer> expected;
    };
    const Case cases[] = {
        { "10.0.0.2:6881", LanPeer{ "10.0.0.2", 6881 } },
        { "  studio-pc-3:6882 ", LanPeer{ "studio-pc-3", 6882 } },
        { "[fe80::1%eth0]:6881", LanPeer{ "fe80::1%eth0", 6881 } },
        { "[fd00::7]:1", LanPeer{ "fd00::7", 1 } },
        { "10.0.0.2", std::nullopt },
        { "10.0.0.2:", std::nullopt },
        { ":6881", std::nullopt },
        { "10.0.0.2:0", std::nullopt },
        { "10.0.0.2:65536", std::nullopt },
        { "10.0.0.2:99999999999", std::nullopt },
        { "10.0.0.2:68x1", std::nullopt },
        { "10.0.0.2:-1", std::nullopt },
        { "fd00::7:6881", std::nullopt }, // an IPv6 address needs its brackets
        { "[fd00::7]", std::nullopt },
        { "[fd00::7:6881", std::nullopt },
        { "[fd00::7]x:6881", std::nullopt },
        { "a b:6881", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
    {
        // Names the entry in any failure, since every case shares one expectation.
        SCOPED_TRACE (c.entry);
        EXPECT_EQ (parseLanPeer (c.entry), c.expected);
    }
}

TEST (LanPeersTest, WrongEntriesAreLeftOutAndTheRestKept)
{
    // "no port" is dropped with a warning and the blank entry silently; the rest keep their order.
    setLanPeers ({ "10.0.0.2:6881", "no port", "", "[fd00::2]:7000" });
    EXPECT_EQ (lanPeers(), (std::vector<LanPeer>{ { "10.0.0.2", 6881 }, { "fd00::2", 7000 } }));
    // The list is process-wide: clearing it leaves nothing for other tests and shows that an empty
    // input empties it.
    setLanPeers ({});
    EXPECT_TRUE (lanPeers().empty());
}

// The edges of every range, and the addresses just outside them.
TEST (LanPeersTest, TheLocalNetworkIsUnlimitedAndTheOnlyPlaceSeedsReach)
{
    // The bit each class sets in the class filter's flags, made with the same shift that classBit
    // uses.
    const auto global = 1u << static_cast<std::uint32_t> (lt::session_handle::global_peer_class_id);
    const auto local = 1u << static_cast<std::uint32_t> (lt::session_handle::local_peer_class_id);
    // Loopback gets its own case because it is in the global class and yet may be seeded to.
    enum Where
    {
        lan,
        loopback,
        internet
    };
    struct Case
    {
        const char* address;
        Where where;
    };
    const Case cases[] = {
        { "10.0.0.0", lan },
        { "10.255.255.255", lan },
        { "9.255.255.255", internet },
        { "11.0.0.0", internet },
        { "172.16.0.0", lan },
        { "172.31.255.255", lan },
        { "172.15.255.255", internet },
        { "172.32.0.0", internet },
        { "192.168.0.1", lan },
        { "192.167.255.255", internet },
        { "192.169.0.0", internet },
        { "169.254.1.1", lan },
        { "169.255.0.0", internet },
        { "100.64.0.1", internet }, // a provider's shared space, beyond the local network
        { "8.8.8.8", internet },
        { "127.0.0.1", loopback },
        { "127.255.255.255", loopback },
        { "fd12:3456::1", lan },
        { "fc00::", lan },
        { "fe80::1", lan },
        { "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff", lan },
        { "fec0::1", internet },
        { "::1", loopback },
        { "2001:db8::1", internet },
        { "::ffff:10.0.0.1", internet }, // an IPv4-mapped address is not taken apart
    };
    // Each filter is built once and asked about every address.
    const auto classes = peerClassFilter();
    const auto seeding = seedingFilter();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        const auto address = lt::make_address (c.address);
        // Only lan addresses get the local class; loopback and internet both get the global one.
        EXPECT_EQ (classes.access (address), c.where == lan ? local : global);
        // Seeding blocks exactly the internet cases; lan and loopback are let through.
        EXPECT_EQ ((seeding.access (address) & lt::ip_filter::blocked) != 0, c.where == internet);
    }
}
} // namespace
} // namespace varno::transfer
