/*
 * Wraps an httplib server in an Impl whose pages, requests and reports share one mutex. The
 * constructor registers three handlers: a logger recording every request, a POST /report handler
 * keeping bodies, and a catch-all GET serving pages by path. It then binds a free loopback port,
 * listens on its own thread and waits until running. The accessors copy data under the lock, and
 * the destructor stops the server and joins the thread.
 */
#include "testing/PageServer.h"

#include <httplib.h>

#include <thread>

namespace varno::testing
{
struct PageServer::Impl
{
    httplib::Server server;
    std::thread thread;
    // The lock guards the three containers below, which the server thread writes and test threads
    // read.
    mutable std::mutex lock;
    std::map<std::string, std::string> pages;
    std::vector<Request> requests;
    std::vector<std::string> reports;
};

PageServer::PageServer() : impl (std::make_unique<Impl>())
{
    // The handlers hold a reference to the heap-allocated Impl, which stays valid until the
    // destructor has joined the server thread.
    auto& self = *impl;
    self.server.set_logger (
        [&self] (const httplib::Request& request, const httplib::Response&)
        {
            std::lock_guard<std::mutex> guard (self.lock);
            // Every answered request is recorded, including 404s and /report posts.
            self.requests.push_back ({ request.path, request.target, request.get_header_value ("User-Agent") });
        });

    self.server.Post ("/report",
                      [&self] (const httplib::Request& request, httplib::Response& response)
                      {
                          {
                              std::lock_guard<std::mutex> guard (self.lock);
                              self.reports.push_back (request.body);
                          }
                          // The wildcard header lets a page from another origin, such as
                          // "localhost", post its report.
                          response.set_header ("Access-Control-Allow-Origin", "*");
                          response.set_content ("ok", "text/plain");
                      });

    // ".*" matches every path. Only exact keys of pages are served, and request.path carries no
    // query string.
    self.server.Get (".*",
                     [&self] (const httplib::Request& request, httplib::Response& response)
                     {
                         std::lock_guard<std::mutex> guard (self.lock);
                         const auto found = self.pages.find (request.path);
                         if (found == self.pages.end())
                         {
                             response.status = 404;
                             return;
                         }
                         response.set_content (found->second, "text/html; charset=utf-8");
                     });

    // The port is stored before the listening thread starts, so getPort and getBaseUrl can use it
    // at once.
    port = self.server.bind_to_any_port ("127.0.0.1");
    self.thread = std::thread ([&self] { self.server.listen_after_bind(); });
    // Waits at most 500 × 10 ms = 5 s for listening to begin, then returns either way.
    for (int i = 0; i < 500 && ! self.server.is_running(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
}

PageServer::~PageServer()
{
    // stop makes listen_after_bind return, so the join below can finish.
    impl->server.stop();
    if (impl->thread.joinable())
        impl->thread.join();
}

juce::String PageServer::getBaseUrl (const juce::String& host) const
{
    return "http://" + host + ":" + juce::String (port);
}

void PageServer::setPage (const std::string& path, const std::string& html)
{
    std::lock_guard<std::mutex> guard (impl->lock);
    impl->pages[path] = html;
}

std::vector<PageServer::Request> PageServer::getRequests() const
{
    std::lock_guard<std::mutex> guard (impl->lock);
    return impl->requests;
}

std::vector<std::string> PageServer::getReports() const
{
    std::lock_guard<std::mutex> guard (impl->lock);
    return impl->reports;
}

std::string PageServer::findReport (const std::string& prefix) const
{
    std::lock_guard<std::mutex> guard (impl->lock);
    for (const auto& report : impl->reports)
        if (report.rfind (prefix, 0) == 0)
            return report;
    return {};
}
} // namespace varno::testing
