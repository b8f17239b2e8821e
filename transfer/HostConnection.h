#pragma once

#include <libtorrent/address.hpp>
#include <libtorrent/error_code.hpp>

#include <atomic>
#include <optional>
#include <string>

namespace varno::transfer
{
/** Why a TCP connection to `host`:`port` cannot be made within `timeoutSeconds` ("Connection
    refused", "Connection timed out", a name that does not resolve); empty when it can, or when
    `stopRequested` was set meanwhile. */
std::string connectionFailure (const std::string& host, int port, int timeoutSeconds,
                               const std::atomic<bool>& stopRequested);

/** The address `host` names: itself when it is one, else the first address the name resolves
    to; nothing, with the reason in `failure`, when it resolves to none. */
std::optional<lt::address> firstAddressOf (const std::string& host, std::string& failure);
} // namespace varno::transfer
