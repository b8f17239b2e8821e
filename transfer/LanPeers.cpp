/*
 * Keeps the process-wide list of LAN peers taken from the "LanPeers" setting, and builds the two
 * libtorrent IP filters that sort addresses into local network, loopback and the rest. Entries are
 * parsed before the lock is taken; the list is only replaced or read under lanPeersLock, and
 * readers get a copy. Both filters come from the same range tables: a rule for every address is
 * laid first, then the narrower ranges are laid over it, since a later rule overrides an earlier
 * one where they overlap.
 */
#include "transfer/LanPeers.h"

#include <libtorrent/address.hpp>
#include <libtorrent/session_handle.hpp>
#include <spdlog/spdlog.h>

#include <mutex>

namespace varno::transfer
{
namespace
{
std::mutex lanPeersLock;
std::vector<LanPeer> configuredPeers;

// An inclusive range, both ends held as address text and parsed by lt::make_address each time a
// filter is built.
struct AddressRange
{
    const char* first;
    const char* last;
};

// Private and link-local ranges: the local network.
constexpr AddressRange localNetwork[] = {
    { "10.0.0.0", "10.255.255.255" },
    { "172.16.0.0", "172.31.255.255" },
    { "192.168.0.0", "192.168.255.255" },
    { "169.254.0.0", "169.254.255.255" },
    { "fc00::", "fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff" },
    { "fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff" },
};

constexpr AddressRange loopback[] = {
    { "127.0.0.0", "127.255.255.255" },
    { "::1", "::1" },
};

constexpr AddressRange everyAddress[] = {
    { "0.0.0.0", "255.255.255.255" },
    { "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff" },
};

template <size_t count>
void addRules (lt::ip_filter& filter, const AddressRange (&ranges)[count], std::uint32_t flags)
{
    for (const auto& range : ranges)
        filter.add_rule (lt::make_address (range.first), lt::make_address (range.last), flags);
}

// A peer class id as the one bit that stands for it in a class filter's flags: an id of 1 gives 1
// << 1, that is 2.
std::uint32_t classBit (lt::peer_class_t peerClass)
{
    return 1u << static_cast<std::uint32_t> (peerClass);
}
} // namespace

std::optional<LanPeer> parseLanPeer (const juce::String& entry)
{
    const auto text = entry.trim();
    juce::String host;
    juce::String rest;
    if (text.startsWithChar ('['))
    {
        const auto close = text.indexOfChar (']');
        if (close < 0)
            return std::nullopt;
        host = text.substring (1, close);
        rest = text.substring (close + 1);
    }
    else
    {
        // Without brackets exactly one colon is allowed (its first and last positions match), so
        // an unbracketed IPv6 address such as fd00::7:6881 is refused rather than split at its
        // last colon.
        const auto colon = text.lastIndexOfChar (':');
        if (colon < 0 || text.indexOfChar (':') != colon)
            return std::nullopt;
        host = text.substring (0, colon);
        rest = text.substring (colon);
    }
    if (host.isEmpty() || host.containsAnyOf (" \t[]/") || ! rest.startsWithChar (':'))
        return std::nullopt;
    const auto portText = rest.substring (1);
    // Five digits at most keeps getIntValue from overflowing: 99999999999 is refused here, and
    // 65536 by the range check below.
    if (portText.isEmpty() || portText.length() > 5 || ! portText.containsOnly ("0123456789"))
        return std::nullopt;
    const auto port = portText.getIntValue();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return LanPeer{ host.toStdString(), port };
}

void setLanPeers (const juce::StringArray& entries)
{
    std::vector<LanPeer> peers;
    for (const auto& entry : entries)
    {
        if (entry.trim().isEmpty())
            continue;
        if (const auto peer = parseLanPeer (entry))
            peers.push_back (*peer);
        else
            spdlog::warn ("LAN peer \"{}\" left out: it is not host:port", entry.toStdString());
    }
    // Parsing and logging happen before the lock, so it is held only for the swap.
    const std::lock_guard<std::mutex> lock (lanPeersLock);
    configuredPeers = std::move (peers);
}

std::vector<LanPeer> lanPeers()
{
    const std::lock_guard<std::mutex> lock (lanPeersLock);
    return configuredPeers;
}

lt::ip_filter peerClassFilter()
{
    lt::ip_filter filter;
    addRules (filter, everyAddress, classBit (lt::session_handle::global_peer_class_id));
    addRules (filter, localNetwork, classBit (lt::session_handle::local_peer_class_id));
    return filter;
}

lt::ip_filter seedingFilter()
{
    lt::ip_filter filter;
    addRules (filter, everyAddress, lt::ip_filter::blocked);
    // Flags of 0 reopen a range; any address not reopened, IPv4-mapped IPv6 included, stays
    // blocked.
    addRules (filter, localNetwork, 0);
    addRules (filter, loopback, 0);
    return filter;
}
} // namespace varno::transfer
