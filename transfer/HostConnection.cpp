/*
 * Tests whether a host and port accept a TCP connection, and turns a host into a single address,
 * using POSIX name resolution. The connection test resolves every address the name has and tries
 * each in order with a nonblocking socket, which is closed as soon as the outcome is known. It
 * stops at the first success and otherwise keeps the failure text of the last address tried. The
 * address lookup takes a literal address as it stands and otherwise picks the first IPv4 or IPv6
 * result.
 */
#include "transfer/HostConnection.h"

#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varno::transfer
{
std::string connectionFailure (const std::string& host, int port, int timeoutSeconds,
                               const std::atomic<bool>& stopRequested)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = getaddrinfo (host.c_str(), std::to_string (port).c_str(), &hints, &found); error != 0)
        return gai_strerror (error);
    // Frees the resolver's list on every return below.
    std::unique_ptr<addrinfo, decltype (&freeaddrinfo)> addresses (found, freeaddrinfo);

    // This text survives only when the list holds no address; each address tried overwrites it.
    std::string failure = std::strerror (ETIMEDOUT);
    for (auto* address = found; address != nullptr; address = address->ai_next)
    {
        const int socket =
            ::socket (address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
        if (socket < 0)
        {
            failure = std::strerror (errno);
            continue;
        }
        int error = ::connect (socket, address->ai_addr, address->ai_addrlen) == 0 ? 0 : errno;
        if (error == EINPROGRESS)
        {
            // Stays the outcome when the deadline passes or a stop arrives before the socket
            // becomes writable.
            error = ETIMEDOUT;
            // Short waits, so that a stop is seen at once.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (timeoutSeconds);
            while (std::chrono::steady_clock::now() < end && ! stopRequested.load())
            {
                pollfd wait{ socket, POLLOUT, 0 };
                // Writable means the attempt has settled; SO_ERROR then tells success (0) from a
                // failure such as a refusal.
                if (::poll (&wait, 1, 100) > 0)
                {
                    socklen_t length = sizeof (error);
                    if (getsockopt (socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                        error = errno;
                    break;
                }
            }
        }
        ::close (socket);
        // A stop counts as no failure, so a cancelled check reports nothing.
        if (error == 0 || stopRequested.load())
            return {};
        failure = std::strerror (error);
    }
    return failure;
}

std::optional<lt::address> firstAddressOf (const std::string& host, std::string& failure)
{
    lt::error_code ec;
    const auto address = lt::make_address (host, ec);
    if (! ec)
        return address;

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = getaddrinfo (host.c_str(), nullptr, &hints, &found); error != 0)
    {
        failure = gai_strerror (error);
        return std::nullopt;
    }
    const std::unique_ptr<addrinfo, decltype (&freeaddrinfo)> addresses (found, freeaddrinfo);
    for (auto* entry = found; entry != nullptr; entry = entry->ai_next)
    {
        if (entry->ai_family == AF_INET)
        {
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*> (entry->ai_addr);
            // ntohl turns the network-order field into the host-order number that address_v4
            // expects.
            return lt::address_v4 (ntohl (ipv4->sin_addr.s_addr));
        }
        if (entry->ai_family == AF_INET6)
        {
            const auto* ipv6 = reinterpret_cast<const sockaddr_in6*> (entry->ai_addr);
            lt::address_v6::bytes_type bytes;
            std::memcpy (bytes.data(), ipv6->sin6_addr.s6_addr, bytes.size());
            return lt::address_v6 (bytes, ipv6->sin6_scope_id);
        }
    }
    failure = "no IPv4 or IPv6 address";
    return std::nullopt;
}
} // namespace varno::transfer
