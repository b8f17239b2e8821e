#include "transfer/test/TestSystem.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varno::transfer::test
{
void setVariable (const char* name, const char* value)
{
    if (value != nullptr)
        setenv (name, value, 1);
    else
        unsetenv (name);
}

FullListener::FullListener()
{
    listener = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    ::bind (static_cast<int> (listener), reinterpret_cast<sockaddr*> (&address), sizeof (address));
    ::listen (static_cast<int> (listener), 0);
    ::getsockname (static_cast<int> (listener), reinterpret_cast<sockaddr*> (&address), &length);
    port = ntohs (address.sin_port);
    // Fill the queue; the connections that do not get in wait in the background.
    for (int i = 0; i < 4; ++i)
    {
        const int filler = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect (filler, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        fillers.push_back (filler);
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
}

FullListener::~FullListener()
{
    for (const auto filler : fillers)
        ::close (static_cast<int> (filler));
    ::close (static_cast<int> (listener));
}
} // namespace varno::transfer::test
