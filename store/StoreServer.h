#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <mutex>

namespace varno
{
class FileServer;
}

namespace varno::store
{
/** The demo store's web server: the store page, a demo account, the catalogue and the product
    downloads (with byte ranges, so interrupted downloads resume). Listens on the loopback
    interface only. */
class StoreServer
{
public:
    struct Options
    {
        juce::File pageFolder;           // index.html, store.js, store.css
        juce::File cacheFolder;          // catalogue.json and the files it offers (see CatalogueBuilder)
        bool previousRelease = false;    // serves the catalogue as it was before the latest releases
                                         // (catalogue-previous.json, when the catalogue has one)
        int port = 0;                    // 0: any free port
        juce::File scenario;             // served as scenario.js after scenarios/lib.js (a script that drives
                                         // the page); none: an empty script
        double downloadMiBPerSecond = 0; // > 0: product downloads are paced to this rate, so that
                                         // progress can be watched on a local store
        juce::File reportFile;           // POST /api/report appends its body here, one line per report
                                         // (the scenarios' findings for end-to-end tests); none: refused
        // Told of each request for a product file: GET or HEAD, the file's name and the Range
        // header (empty for the whole file). Called on the server's threads; none: nobody is told.
        std::function<void (const juce::String& method, const juce::String& name, const juce::String& range)>
            onFileRequest;
    };

    explicit StoreServer (Options options);
    ~StoreServer();

    /** Starts serving on a thread of its own; returns the port, or 0 when it cannot listen. Once. */
    int start();

    /** Stops serving (downloads being sent are cut off) and waits for the server thread. */
    void stop();

    /** The base address of the page, for example http://127.0.0.1:43121 (no trailing slash). */
    juce::String baseUrl() const;

    /** The demo account (the page signs in with it). */
    static constexpr const char* demoUser = "demo";
    static constexpr const char* demoPassword = "demo";

private:
    void addRoutes();

    Options options;
    std::unique_ptr<varno::FileServer> server; // the product files at /files/, and the other routes
    std::mutex reportLock;
    int port = 0;
};
} // namespace varno::store
