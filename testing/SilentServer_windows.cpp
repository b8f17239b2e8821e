#include "testing/SilentServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

// Windows Sockets handles are kept in the header's int members: the system gives small values.
// select cannot wait on a pipe here, so the wake-up is a datagram from one loopback socket to another.
namespace varno::testing
{
namespace
{
SOCKET handle (int socket)
{
    return static_cast<SOCKET> (socket);
}

// A socket of `type` bound to a free loopback port, whose address lands in `address`.
int boundSocket (int type, sockaddr_in& address)
{
    const auto socket = ::socket (AF_INET, type, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    int length = sizeof (address);
    if (socket == INVALID_SOCKET || ::bind (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::getsockname (socket, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return -1;
    return static_cast<int> (socket);
}
} // namespace

SilentServer::SilentServer (bool answerHead) : answerHeadRequests (answerHead)
{
    WSADATA data{};
    WSAStartup (MAKEWORD (2, 2), &data);
    sockaddr_in address{}, wakeAddress{}, unused{};
    listener = boundSocket (SOCK_STREAM, address);
    wakePipe[0] = boundSocket (SOCK_DGRAM, wakeAddress);
    wakePipe[1] = boundSocket (SOCK_DGRAM, unused);
    if (listener < 0 || wakePipe[0] < 0 || wakePipe[1] < 0 || ::listen (handle (listener), 64) != 0
        || ::connect (handle (wakePipe[1]), reinterpret_cast<sockaddr*> (&wakeAddress), sizeof (wakeAddress)) != 0)
        return;
    port = ntohs (address.sin_port);
    thread = std::thread ([this] { serve(); });
}

SilentServer::~SilentServer()
{
    if (thread.joinable())
    {
        const char quit = 'q';
        ::send (handle (wakePipe[1]), &quit, 1, 0);
        thread.join();
    }
    for (const int socket : { listener, wakePipe[0], wakePipe[1] })
        if (socket >= 0)
            closesocket (handle (socket));
    WSACleanup();
}

std::string SilentServer::url (const std::string& name) const
{
    return "http://127.0.0.1:" + std::to_string (port) + "/" + name;
}

void SilentServer::serve()
{
    for (;;)
    {
        fd_set readable;
        FD_ZERO (&readable);
        FD_SET (handle (wakePipe[0]), &readable);
        FD_SET (handle (listener), &readable);
        for (const int connection : open)
            FD_SET (handle (connection), &readable);
        if (::select (0, &readable, nullptr, nullptr, nullptr) <= 0)
            continue;
        if (FD_ISSET (handle (wakePipe[0]), &readable))
            break;
        if (FD_ISSET (handle (listener), &readable))
        {
            const auto connection = ::accept (handle (listener), nullptr, nullptr);
            if (connection != INVALID_SOCKET)
            {
                open.push_back (static_cast<int> (connection));
                ++accepted;
            }
        }
        // What a client sends is read and dropped (a HEAD request answered), so that its writes
        // never block; a closed connection is let go.
        for (const int connection : std::vector<int> (open))
        {
            if (! FD_ISSET (handle (connection), &readable))
                continue;
            char buffer[4096];
            const auto got = ::recv (handle (connection), buffer, sizeof (buffer), 0);
            const bool head = got >= 5 && std::memcmp (buffer, "HEAD ", 5) == 0;
            if (head && answerHeadRequests)
            {
                static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n";
                ::send (handle (connection), answer, sizeof (answer) - 1, 0);
            }
            if (got <= 0 || (head && answerHeadRequests))
            {
                closesocket (handle (connection));
                open.erase (std::find (open.begin(), open.end(), connection));
            }
        }
    }
    for (const int connection : open)
        closesocket (handle (connection));
}
} // namespace varno::testing
