#include "transfer/test/TestSystem.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace varno::transfer::test
{
void setVariable (const char* name, const char* value)
{
    // An empty value removes the variable from the run-time's environment.
    _putenv_s (name, value != nullptr ? value : "");
}

FullListener::FullListener()
{
    WSADATA data{};
    WSAStartup (MAKEWORD (2, 2), &data);
    const auto socket = ::socket (AF_INET, SOCK_STREAM, 0);
    listener = static_cast<std::intptr_t> (socket);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    int length = sizeof (address);
    ::bind (socket, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    ::listen (socket, 0);
    ::getsockname (socket, reinterpret_cast<sockaddr*> (&address), &length);
    port = ntohs (address.sin_port);
    // Fill the queue; the connections that do not get in wait in the background.
    for (int i = 0; i < 4; ++i)
    {
        const auto filler = ::socket (AF_INET, SOCK_STREAM, 0);
        u_long nonBlocking = 1;
        ioctlsocket (filler, FIONBIO, &nonBlocking);
        ::connect (filler, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        fillers.push_back (static_cast<std::intptr_t> (filler));
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
}

FullListener::~FullListener()
{
    for (const auto filler : fillers)
        closesocket (static_cast<SOCKET> (filler));
    closesocket (static_cast<SOCKET> (listener));
    WSACleanup();
}
} // namespace varno::transfer::test
