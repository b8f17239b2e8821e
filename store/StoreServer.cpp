/*
 * An HTTP store for the page and its tests, built on a FileServer that serves product files from
 * the cache's "files" folder under "/files/". The FileServer can be throttled, and its file
 * requests are reported through the caller's callback. The constructor adds routes for the page
 * files, the scenario script, report appending, the catalogue, a demo sign-in, and .torrent files
 * rewritten to use this server as their web seed. start() records the listening port, which
 * baseUrl() builds every absolute address from, so catalogue links and web seeds are right only
 * after start(). stop() releases the FileServer, and the destructor calls it too.
 */
#include "store/StoreServer.h"

#include "base/ChildPath.h"
#include "base/JsonReader.h"
#include "store/CatalogueBuilder.h"
#include "fileserver/FileServer.h"

#include <juce_cryptography/juce_cryptography.h>
#include <httplib.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include <mutex>
#include <stdexcept>
#include <optional>

namespace varno::store
{
namespace
{
/** Answers with a file of the page (small: read whole). */
void servePageFile (const std::optional<juce::File>& file, httplib::Response& response)
{
    juce::MemoryBlock data;
    // A missing path, a missing file and an unreadable file all answer 404.
    if (! file.has_value() || ! file->existsAsFile() || ! file->loadFileAsData (data))
    {
        response.status = 404;
        return;
    }
    // The content type comes from the file name's extension, as the file server judges it.
    response.set_content (static_cast<const char*> (data.getData()), data.getSize(),
                          varno::FileServer::contentTypeOf (file->getFileName().toStdString()));
}

/** The .torrent with its web seed ("url-list") set to `seed`; the info part, and so the torrent's
    identity, is unchanged. */
std::string withWebSeed (const juce::File& torrent, const juce::String& seed)
{
    juce::MemoryBlock data;
    torrent.loadFileAsData (data);
    lt::error_code error;
    auto decoded = lt::bdecode ({ static_cast<const char*> (data.getData()), (long) data.getSize() }, error);
    // A torrent that does not decode is served exactly as stored, without a web seed.
    if (error)
        return std::string (static_cast<const char*> (data.getData()), data.getSize());
    lt::entry entry (decoded);
    entry["url-list"] = seed.toStdString();
    std::string encoded;
    lt::bencode (std::back_inserter (encoded), entry);
    return encoded;
}

std::string tokenFor (const std::string& user)
{
    // Deterministic: "demo-" plus the first 24 hex digits of SHA-256 over "user:varno-demo". The
    // account route can therefore recompute the token rather than keep issued ones.
    return "demo-"
           + juce::SHA256 (juce::String (user + ":varno-demo").toUTF8()).toHexString().substring (0, 24).toStdString();
}
} // namespace

StoreServer::StoreServer (Options o)
    : options (std::move (o)),
      server (std::make_unique<varno::FileServer> (options.cacheFolder.getChildFile ("files"), "/files/"))
{
    // MiB/s becomes bytes per second, so 0.25 gives 262144. Zero or a negative rate leaves the
    // file server's own setting in place.
    if (options.downloadMiBPerSecond > 0)
        server->bytesPerSecond = static_cast<juce::int64> (options.downloadMiBPerSecond * 1048576.0);
    if (options.onFileRequest)
        server->onRequest = [this] (const std::string& method, const std::string& name, const std::string& range)
        { options.onFileRequest (juce::String (method), juce::String::fromUTF8 (name.c_str()), juce::String (range)); };
    // Routes are added at construction, so they all exist before start() begins listening.
    addRoutes();
}

StoreServer::~StoreServer()
{
    stop();
}

void StoreServer::addRoutes()
{
    auto& routes = server->routes();
    routes.Get ("/", [this] (const httplib::Request&, httplib::Response& response)
                { servePageFile (childPath (options.pageFolder, "index.html"), response); });

    // Only these three page files match, and childPath keeps the name inside the page folder.
    routes.Get (R"(/(index\.html|store\.js|store\.css))",
                [this] (const httplib::Request& request, httplib::Response& response)
                {
                    servePageFile (
                        childPath (options.pageFolder, juce::String::fromUTF8 (request.matches[1].str().c_str())),
                        response);
                });

    // A script that drives the page as a user would (the headless demo, end-to-end tests).
    routes.Get ("/scenario.js",
                [this] (const httplib::Request&, httplib::Response& response)
                {
                    juce::String script;
                    // With no scenario file the script is empty. Otherwise lib.js from the
                    // scenario's folder comes first, joined by a newline.
                    if (options.scenario.existsAsFile())
                        script = options.scenario.getSiblingFile ("lib.js").loadFileAsString() + "\n"
                                 + options.scenario.loadFileAsString();
                    response.set_content (script.toStdString(), "text/javascript; charset=utf-8");
                });

    routes.Post (
        "/api/report",
        [this] (const httplib::Request& request, httplib::Response& response)
        {
            // Without a report file, reports are refused with 404 and nothing is written.
            if (options.reportFile == juce::File())
            {
                response.status = 404;
                return;
            }
            // The lock keeps reports that arrive together from interleaving within the file.
            const std::lock_guard<std::mutex> lock (reportLock);
            juce::FileOutputStream out (options.reportFile);
            // Carriage returns and line feeds are stripped, then one "\n" is added, so each report
            // takes exactly one line of the appended file.
            out.writeText (
                juce::String::fromUTF8 (request.body.data(), (int) request.body.size()).removeCharacters ("\r\n")
                    + "\n",
                false, false, "\n");
        });

    routes.Get ("/api/catalogue",
                [this] (const httplib::Request&, httplib::Response& response)
                {
                    // Links in the stored catalogue are relative to the server; they become absolute here.
                    auto file = options.cacheFolder.getChildFile (CatalogueBuilder::catalogueName);
                    // With previousRelease set and the previous catalogue present, that catalogue
                    // is served instead of the current one.
                    if (const auto previous =
                            options.cacheFolder.getChildFile (CatalogueBuilder::previousCatalogueName);
                        options.previousRelease && previous.existsAsFile())
                        file = previous;
                    auto text = file.loadFileAsString();
                    text = text.replace ("@BASE@", baseUrl());
                    response.set_content (text.toStdString(), "application/json");
                });

    routes.Post ("/api/login",
                 [] (const httplib::Request& request, httplib::Response& response)
                 {
                     juce::var body;
                     try
                     {
                         // A body that readJson rejects by throwing answers 400.
                         body = readJson (juce::String::fromUTF8 (request.body.data(), (int) request.body.size()));
                     }
                     catch (const std::exception&)
                     {
                         response.status = 400;
                         return;
                     }
                     const auto user = body.getProperty ("user", {}).toString();
                     // Anything but the demo user with the demo password answers 401.
                     if (user != demoUser || body.getProperty ("password", {}).toString() != demoPassword)
                     {
                         response.status = 401;
                         return;
                     }
                     // The juce::var takes ownership of the object, so no delete is needed.
                     auto* account = new juce::DynamicObject();
                     account->setProperty ("name", "Demo User");
                     account->setProperty ("token", juce::String (tokenFor (user.toStdString())));
                     response.set_content (juce::JSON::toString (juce::var (account), true).toStdString(),
                                           "application/json");
                 });

    routes.Get ("/api/account",
                [] (const httplib::Request& request, httplib::Response& response)
                {
                    // A missing token parameter compares as empty against the recomputed demo
                    // token and so answers 401.
                    if (request.get_param_value ("token") != tokenFor (demoUser))
                    {
                        response.status = 401;
                        return;
                    }
                    response.set_content (R"({"name": "Demo User"})", "application/json");
                });

    // A .torrent is given the store's own address as its web seed; the other product files are
    // the file server's.
    routes.Get (R"(/files/([^/]+\.torrent))",
                [this] (const httplib::Request& request, httplib::Response& response)
                {
                    const auto name = juce::String::fromUTF8 (request.matches[1].str().c_str());
                    // This route serves .torrent requests itself, so it reports them through the
                    // same callback the file server uses.
                    if (options.onFileRequest)
                        options.onFileRequest (juce::String (request.method), name,
                                               juce::String (request.get_header_value ("Range")));
                    const auto file = childPath (options.cacheFolder.getChildFile ("files"), name);
                    if (! file.has_value() || ! file->existsAsFile())
                    {
                        response.status = 404;
                        return;
                    }
                    // The web seed names this server's "/files/", so peers can fetch the torrent's
                    // data over HTTP from the same folder.
                    response.set_content (withWebSeed (*file, baseUrl() + "/files/"), "application/x-bittorrent");
                });
}

int StoreServer::start()
{
    // The port returned here is what baseUrl() uses from now on.
    port = server->start (options.port);
    return port;
}

void StoreServer::stop()
{
    // Destroying the file server ends serving; a second call finds the pointer empty and does
    // nothing.
    server.reset();
}

juce::String StoreServer::baseUrl() const
{
    // Addresses always use the loopback address with the port that start() recorded.
    return "http://127.0.0.1:" + juce::String (port);
}
} // namespace varno::store
