/*
 * Runs a loopback TCP listener on a thread of its own. The constructor binds to port 0 so that the
 * system picks a free port, reads that port back, and starts serve. serve polls a wake-up pipe,
 * the listener and every open connection; it accepts connections, then reads and drops their data.
 * It runs until the destructor writes a byte to the pipe and joins the thread. Only the serving
 * thread touches `open`; `accepted` is atomic so that connections() can be read from the test's
 * thread.
 */
#include "testing/SilentServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace varno::testing
{
SilentServer::SilentServer (bool answerHead) : answerHeadRequests (answerHead)
{
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);
    // If any step fails, port stays 0 and no thread starts; the destructor then only closes the
    // descriptors that are not negative.
    if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listener, 64) != 0
        || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0 || ::pipe (wakePipe) != 0)
        return;
    port = ntohs (address.sin_port);
    thread = std::thread ([this] { serve(); });
}

SilentServer::~SilentServer()
{
    if (thread.joinable())
    {
        const char quit = 'q';
        // The byte makes poll report the pipe readable, which ends serve's loop; nothing ever
        // reads it.
        [[maybe_unused]] const auto written = ::write (wakePipe[1], &quit, 1);
        thread.join();
    }
    for (const int descriptor : { listener, wakePipe[0], wakePipe[1] })
        if (descriptor >= 0)
            ::close (descriptor);
}

std::string SilentServer::url (const std::string& name) const
{
    return "http://127.0.0.1:" + std::to_string (port) + "/" + name;
}

void SilentServer::serve()
{
    for (;;)
    {
        // The list is rebuilt on each pass because `open` changes. Entries 0 and 1 are always the
        // pipe and the listener, so connections start at index 2.
        std::vector<pollfd> waits{ { wakePipe[0], POLLIN, 0 }, { listener, POLLIN, 0 } };
        for (const int connection : open)
            waits.push_back ({ connection, POLLIN, 0 });
        // A failed poll, such as one interrupted by a signal, is simply tried again.
        if (::poll (waits.data(), waits.size(), -1) < 0)
            continue;
        // Any event on the pipe, even an error or a hang-up, stops serving.
        if (waits[0].revents != 0)
            break;
        if (waits[1].revents & POLLIN)
        {
            const int connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0)
            {
                open.push_back (connection);
                ++accepted;
            }
        }
        // What a client sends is read and dropped (a HEAD request answered), so that its writes
        // never block; a closed connection is let go.
        for (size_t i = 2; i < waits.size(); ++i)
        {
            if (waits[i].revents == 0)
                continue;
            char buffer[4096];
            const auto got = ::read (waits[i].fd, buffer, sizeof (buffer));
            // Only a read whose first five bytes are "HEAD " counts as a HEAD request; a first
            // read shorter than 5 bytes is treated as other data.
            const bool head = got >= 5 && std::memcmp (buffer, "HEAD ", 5) == 0;
            if (head && answerHeadRequests)
            {
                static const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n";
                [[maybe_unused]] const auto sent = ::send (waits[i].fd, answer, sizeof (answer) - 1, MSG_NOSIGNAL);
            }
            // got is 0 when the client closed and negative on an error; either case drops the
            // connection, as does an answered HEAD.
            if (got <= 0 || (head && answerHeadRequests))
            {
                ::close (waits[i].fd);
                // Erasing from `open` does not disturb this loop, which walks the separate `waits`
                // copy.
                open.erase (std::find (open.begin(), open.end(), waits[i].fd));
            }
        }
    }
    for (const int connection : open)
        ::close (connection);
}
} // namespace varno::testing
