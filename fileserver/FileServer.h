#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib
{
class Server;
class DataSink;
struct Request;
struct Response;
} // namespace httplib

namespace varno
{
/** A plain HTTP file server on the loopback interface (127.0.0.1, or another IPv4 address that a
    test's own network namespace holds), for the tests, the benchmarks
    and the demo store: it serves named blobs and the files under a folder at "<prefix><name>",
    honours byte ranges (206 with Content-Range, 416 past the end), optionally paces each answer,
    and records the requests for served names.

    A name is the request's path after the prefix, with its escapes decoded. A blob of that name
    is served first; otherwise the name goes through `childPath` into the folder, so "~" is a file
    of that name and names that would leave the folder are answered 404. HEAD requests are answered
    like GET, without the body. Every connection carries one request (a web seed pipelines its
    requests, which would stall behind a slow answer).

    Threads: configure (`routes`, `onRequest`, `addBlob`) before `start`; the rest from any
    thread. The destructor stops the server, ends the answers still being sent and joins its
    thread. */
class FileServer
{
public:
    /** Serves the files under `folder` (none: blobs only) at `prefix`, which begins and ends
        with "/" and holds no other character special in a regular expression. */
    explicit FileServer (juce::File folder = {}, std::string prefix = "/");
    ~FileServer();

    /** Serves `bytes` as `name` (in place of a file of that name). */
    void addBlob (const std::string& name, std::string bytes);

    /** The server underneath, for further routes (a page, an API) added before `start`; the
        file route is added last, so an earlier route for a path under the prefix wins. */
    httplib::Server& routes() { return *server; }

    /** Called on a server thread with each request for a served name, before it is answered. */
    std::function<void (const std::string& method, const std::string& name, const std::string& range)> onRequest;

    /** Listens on `address` (an IPv4 address of this machine) and `port` (0: a free one) and
        serves on a thread of its own. Returns the port, or 0 when it cannot listen. Once only. */
    int start (int port = 0, const std::string& address = "127.0.0.1");

    int getPort() const { return boundPort; }

    /** The Content-Type the server gives a file of `name` (by its extension: pages, scripts, style
        sheets, JSON, PNG images, torrents; anything else is application/octet-stream). */
    static const char* contentTypeOf (const std::string& name);

    /** "http://ADDRESS:PORT" + prefix + name (not escaped). */
    std::string url (const std::string& name = {}) const;

    /** Pacing of every answer in bytes per second; 0, the default, sends at full speed. Read as
        each piece of an answer is sent, so a change holds at once for answers being sent. */
    std::atomic<juce::int64> bytesPerSecond{ 0 };

    /** A byte offset in the served files and blobs (-1, the default: none). Answers send the bytes
        before it, then hold there until the value changes or the server goes, so that a test knows
        where a download stands. */
    std::atomic<juce::int64> holdAt{ -1 };

    /** Body bytes sent so far, over all answers. */
    std::atomic<juce::int64> bytesServed{ 0 };

    struct Request
    {
        std::string method, path, range; // path as requested (decoded); range: the Range header
    };

    /** The requests for served names so far, in the order they came. */
    std::vector<Request> requests() const;

private:
    struct Source;
    void answer (const httplib::Request& request, httplib::Response& response);
    bool send (Source& source, size_t offset, size_t length, httplib::DataSink& sink);

    const juce::File folder;
    const std::string prefix;
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int boundPort = 0;
    std::string listenAddress = "127.0.0.1";
    std::atomic<bool> stopping{ false };
    std::map<std::string, std::shared_ptr<const std::string>> blobs;
    mutable std::mutex requestsLock;
    std::vector<Request> recorded;
};
} // namespace varno
