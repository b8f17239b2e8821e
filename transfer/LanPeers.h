#pragma once

#include <juce_core/juce_core.h>

#include <libtorrent/ip_filter.hpp>

#include <optional>
#include <string>
#include <vector>

namespace varno::transfer
{
/** A machine on the local network that runs a BitTorrent session of its own, as the "LanPeers"
    setting names it: "host:port" ("[address]:port" for an IPv6 address). */
struct LanPeer
{
    std::string host;
    int port = 0;

    bool operator== (const LanPeer& other) const { return host == other.host && port == other.port; }
};

/** The peer an entry names; nothing when the entry has no host, no port, a port outside 1 to
    65535, or anything after it. Surrounding spaces are ignored. */
std::optional<LanPeer> parseLanPeer (const juce::String& entry);

/** The LAN peers every torrent of this process connects to when it starts, besides those that
    local service discovery finds. Entries that are no "host:port" are logged as warnings and left
    out. Taken by the transfers that start afterwards. Any thread. */
void setLanPeers (const juce::StringArray& entries);
std::vector<LanPeer> lanPeers();

/** Where the download speed limit holds. Peers and web seeds on private (10/8, 172.16/12,
    192.168/16, fc00::/7) and link-local (169.254/16, fe80::/10) addresses are on the local network:
    the filter puts them in the session's local peer class, which has no limit. Every other address,
    loopback included, is in the global class, which carries the limit. */
lt::ip_filter peerClassFilter();

/** Who a finished torrent goes on seeding to: the local network as above and this machine
    (loopback); every other address is blocked. */
lt::ip_filter seedingFilter();
} // namespace varno::transfer
