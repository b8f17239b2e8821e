/*
 * Tests whether a host and port accept a TCP connection, and turns a host into a single address,
 * using Windows Sockets. Both functions start Winsock once through socketsStarted before any
 * resolver call. They report failures as the system's message text for the error code. The
 * connection test tries each resolved address in order with a nonblocking socket, polling in 100
 * ms steps through awaitConnection until the deadline or a stop, and returns at the first success.
 * The lookup takes a literal address as it stands, else the first IPv4 or IPv6 result.
 */
#include "transfer/HostConnection.h"

#include "platform/WideText_windows.h"

#include <chrono>
#include <cstring>
#include <memory>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace varno::transfer
{
namespace
{
// Windows Sockets for this process, started once (the toolkit and the session start them too;
// the system counts the starts).
bool socketsStarted()
{
    // A function-local static runs the startup once, with thread-safe initialisation, and
    // remembers whether it worked; a failed startup is never tried again.
    static const bool started = []
    {
        WSADATA data{};
        return WSAStartup (MAKEWORD (2, 2), &data) == 0;
    }();
    return started;
}

std::string socketMessage (int error)
{
    // trim drops whitespace around the system's message text.
    return platform::systemMessage (static_cast<DWORD> (error)).trim().toStdString();
}

// The outcome of a connection under way on `socket`: 0 once connected, the error when it failed,
// WSAETIMEDOUT when it is still under way after `milliseconds`.
int awaitConnection (SOCKET socket, int milliseconds)
{
    fd_set writable, failed;
    FD_ZERO (&writable);
    FD_ZERO (&failed);
    FD_SET (socket, &writable);
    FD_SET (socket, &failed);
    // For 100 ms this gives {0, 100000}: 0 seconds and 100,000 microseconds.
    timeval wait{ 0, milliseconds * 1000 };
    // A refused connection shows in the exception set here, not as writable.
    if (select (0, nullptr, &writable, &failed, &wait) <= 0)
        return WSAETIMEDOUT;
    int error = 0;
    int length = sizeof (error);
    if (getsockopt (socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*> (&error), &length) != 0)
        return WSAGetLastError();
    // The exception set with no recorded error still means the connection failed, so it is
    // reported as a refusal.
    return FD_ISSET (socket, &failed) && error == 0 ? WSAECONNREFUSED : error;
}
} // namespace

std::string connectionFailure (const std::string& host, int port, int timeoutSeconds,
                               const std::atomic<bool>& stopRequested)
{
    if (! socketsStarted())
        return socketMessage (WSAGetLastError());
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = getaddrinfo (host.c_str(), std::to_string (port).c_str(), &hints, &found); error != 0)
        return socketMessage (error);
    std::unique_ptr<addrinfo, decltype (&freeaddrinfo)> addresses (found, freeaddrinfo);

    // This text survives only when the list holds no address; each address tried overwrites it.
    std::string failure = socketMessage (WSAETIMEDOUT);
    for (auto* address = found; address != nullptr; address = address->ai_next)
    {
        const SOCKET socket = ::socket (address->ai_family, address->ai_socktype, address->ai_protocol);
        if (socket == INVALID_SOCKET)
        {
            failure = socketMessage (WSAGetLastError());
            continue;
        }
        u_long nonBlocking = 1;
        // Nonblocking mode makes connect return WSAEWOULDBLOCK at once, so the loop below can
        // check the stop flag between waits.
        ioctlsocket (socket, FIONBIO, &nonBlocking);
        int error =
            ::connect (socket, address->ai_addr, static_cast<int> (address->ai_addrlen)) == 0 ? 0 : WSAGetLastError();
        if (error == WSAEWOULDBLOCK)
        {
            error = WSAETIMEDOUT;
            // Short waits, so that a stop is seen at once.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (timeoutSeconds);
            while (std::chrono::steady_clock::now() < end && ! stopRequested.load())
                if ((error = awaitConnection (socket, 100)) != WSAETIMEDOUT)
                    break;
        }
        closesocket (socket);
        // A stop counts as no failure, so a cancelled check reports nothing.
        if (error == 0 || stopRequested.load())
            return {};
        failure = socketMessage (error);
    }
    return failure;
}

std::optional<lt::address> firstAddressOf (const std::string& host, std::string& failure)
{
    lt::error_code ec;
    const auto address = lt::make_address (host, ec);
    if (! ec)
        return address;
    // Only a name needs the resolver, so a literal address works even when Winsock could not
    // start.
    if (! socketsStarted())
    {
        failure = socketMessage (WSAGetLastError());
        return std::nullopt;
    }

    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int error = getaddrinfo (host.c_str(), nullptr, &hints, &found); error != 0)
    {
        failure = socketMessage (error);
        return std::nullopt;
    }
    const std::unique_ptr<addrinfo, decltype (&freeaddrinfo)> addresses (found, freeaddrinfo);
    for (auto* entry = found; entry != nullptr; entry = entry->ai_next)
    {
        if (entry->ai_family == AF_INET)
        {
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*> (entry->ai_addr);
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
