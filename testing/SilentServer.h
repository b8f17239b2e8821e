#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace varno::testing
{
/** A server on the loopback interface (127.0.0.1) that accepts every connection and never sends
    a byte: what a client sees of a server that hangs. With `answerHeadRequests`, a request that
    begins "HEAD " is answered as a plain HTTP server would (status 200, a length of 1000 bytes,
    no body) and the connection closed; every other request is left without an answer.

    Threads: made, asked and destroyed on one thread; it accepts and reads on a thread of its own.
    The destructor closes every connection and joins that thread. */
class SilentServer
{
public:
    explicit SilentServer (bool answerHeadRequests = false);
    ~SilentServer();
    SilentServer (const SilentServer&) = delete;
    SilentServer& operator= (const SilentServer&) = delete;

    int getPort() const { return port; }
    /** "http://127.0.0.1:PORT/" + name. */
    std::string url (const std::string& name) const;
    /** Connections accepted so far. */
    int connections() const { return accepted.load(); }

private:
    void serve();

    const bool answerHeadRequests;
    int listener = -1;
    int wakePipe[2] = { -1, -1 };
    int port = 0;
    std::atomic<int> accepted{ 0 };
    std::vector<int> open; // the serving thread's
    std::thread thread;
};
} // namespace varno::testing
