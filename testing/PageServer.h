#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varno::testing
{
/** A local HTTP server for browser tests, on 127.0.0.1 and a free port, running on its own thread.

    It serves the pages given to `setPage` (as text/html) and records every request it answers
    (path, full target with query, User-Agent). A page reports what it sees by posting a body to
    /report; the bodies are kept in order. Every member may be called from any thread. */
class PageServer
{
public:
    PageServer();
    ~PageServer();

    int getPort() const { return port; }

    /** "http://127.0.0.1:<port>"; `host` replaces the address (for example "localhost", which the
        browser treats as another origin). */
    juce::String getBaseUrl (const juce::String& host = "127.0.0.1") const;

    void setPage (const std::string& path, const std::string& html);

    struct Request
    {
        std::string path, target, userAgent;
    };

    std::vector<Request> getRequests() const;
    std::vector<std::string> getReports() const;

    /** The first report that starts with `prefix`, or empty. */
    std::string findReport (const std::string& prefix) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    int port = 0;
};
} // namespace varno::testing
