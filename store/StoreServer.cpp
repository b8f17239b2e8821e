#include "store/StoreServer.h"

#include "store/CatalogueBuilder.h"

#include <juce_cryptography/juce_cryptography.h>
#include <httplib.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include <cstdio>
#include <mutex>

namespace varno::store
{
namespace
{
const char* mimeTypeOf (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".html")
        return "text/html; charset=utf-8";
    if (extension == ".js")
        return "text/javascript; charset=utf-8";
    if (extension == ".css")
        return "text/css; charset=utf-8";
    if (extension == ".json")
        return "application/json";
    if (extension == ".png")
        return "image/png";
    if (extension == ".torrent")
        return "application/x-bittorrent";
    return "application/octet-stream";
}

/** The file named by the request's last path part inside `folder`; a name that is not a plain file
    name (separators, dot names) gives a non-existent file. */
juce::File childNamed (const juce::File& folder, const std::string& name)
{
    const juce::String text (juce::CharPointer_UTF8 (name.c_str()));
    if (text.isEmpty() || text.containsAnyOf ("/\\") || text == "." || text == "..")
        return {};
    return folder.getChildFile (text);
}

/** Streams a file, honouring byte ranges: the server cuts the requested range from the provider.
    With a rate above 0 (MiB per second) the stream is paced to it. */
void serveFile (const juce::File& file, httplib::Response& response, double rate = 0)
{
    if (! file.existsAsFile())
    {
        response.status = 404;
        return;
    }
    const auto size = (size_t) file.getSize();
    const auto path = file.getFullPathName().toStdString();
    response.set_content_provider (
        size, mimeTypeOf (file),
        [path, rate] (size_t offset, size_t length, httplib::DataSink& sink)
        {
            std::unique_ptr<FILE, int (*) (FILE*)> in (std::fopen (path.c_str(), "rb"), std::fclose);
            if (in == nullptr || std::fseek (in.get(), (long) offset, SEEK_SET) != 0)
                return false;
            std::vector<char> buffer (rate > 0 ? 64 << 10 : 1 << 20);
            const auto start = std::chrono::steady_clock::now();
            size_t sent = 0;
            while (length > 0)
            {
                const auto got = std::fread (buffer.data(), 1, std::min (length, buffer.size()), in.get());
                if (got == 0 || ! sink.write (buffer.data(), got))
                    return false;
                length -= got;
                sent += got;
                if (rate > 0)
                    std::this_thread::sleep_until (
                        start + std::chrono::duration<double> ((double) sent / (rate * 1048576.0)));
            }
            return true;
        });
}

/** The .torrent with its web seed ("url-list") set to `seed`; the info part, and so the torrent's
    identity, is unchanged. */
std::string withWebSeed (const juce::File& torrent, const juce::String& seed)
{
    juce::MemoryBlock data;
    torrent.loadFileAsData (data);
    lt::error_code error;
    auto decoded = lt::bdecode ({ static_cast<const char*> (data.getData()), (long) data.getSize() }, error);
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
    return "demo-"
           + juce::SHA256 (juce::String (user + ":varno-demo").toUTF8()).toHexString().substring (0, 24).toStdString();
}
} // namespace

StoreServer::StoreServer (Options o) : options (std::move (o)), server (std::make_unique<httplib::Server>())
{
    // One request per connection: a torrent's web-seed requests sent back to back on one kept-alive
    // connection stall this server for seconds.
    server->set_keep_alive_max_count (1);
    addRoutes();
}

StoreServer::~StoreServer()
{
    stop();
}

void StoreServer::addRoutes()
{
    server->Get ("/", [this] (const httplib::Request&, httplib::Response& response)
                 { serveFile (options.pageFolder.getChildFile ("index.html"), response); });

    server->Get (R"(/(index\.html|store\.js|store\.css))",
                 [this] (const httplib::Request& request, httplib::Response& response)
                 { serveFile (childNamed (options.pageFolder, request.matches[1]), response); });

    // A script that drives the page as a user would (the headless demo, end-to-end tests).
    server->Get ("/scenario.js",
                 [this] (const httplib::Request&, httplib::Response& response)
                 {
                     juce::String script;
                     if (options.scenario.existsAsFile())
                         script = options.scenario.getSiblingFile ("lib.js").loadFileAsString() + "\n"
                                  + options.scenario.loadFileAsString();
                     response.set_content (script.toStdString(), "text/javascript; charset=utf-8");
                 });

    server->Post (
        "/api/report",
        [this] (const httplib::Request& request, httplib::Response& response)
        {
            if (options.reportFile == juce::File())
            {
                response.status = 404;
                return;
            }
            const std::lock_guard<std::mutex> lock (reportLock);
            juce::FileOutputStream out (options.reportFile);
            out.writeText (
                juce::String::fromUTF8 (request.body.data(), (int) request.body.size()).removeCharacters ("\r\n")
                    + "\n",
                false, false, "\n");
        });

    server->Get ("/api/catalogue",
                 [this] (const httplib::Request&, httplib::Response& response)
                 {
                     // Links in the stored catalogue are relative to the server; they become absolute here.
                     auto file = options.cacheFolder.getChildFile (CatalogueBuilder::catalogueName);
                     if (const auto previous =
                             options.cacheFolder.getChildFile (CatalogueBuilder::previousCatalogueName);
                         options.previousRelease && previous.existsAsFile())
                         file = previous;
                     auto text = file.loadFileAsString();
                     text = text.replace ("@BASE@", baseUrl());
                     response.set_content (text.toStdString(), "application/json");
                 });

    server->Post (
        "/api/login",
        [] (const httplib::Request& request, httplib::Response& response)
        {
            const auto body = juce::JSON::parse (juce::String (juce::CharPointer_UTF8 (request.body.c_str())));
            const auto user = body.getProperty ("user", {}).toString();
            if (user != demoUser || body.getProperty ("password", {}).toString() != demoPassword)
            {
                response.status = 401;
                return;
            }
            auto* account = new juce::DynamicObject();
            account->setProperty ("name", "Demo User");
            account->setProperty ("token", juce::String (tokenFor (user.toStdString())));
            response.set_content (juce::JSON::toString (juce::var (account), true).toStdString(), "application/json");
        });

    server->Get ("/api/account",
                 [] (const httplib::Request& request, httplib::Response& response)
                 {
                     if (request.get_param_value ("token") != tokenFor (demoUser))
                     {
                         response.status = 401;
                         return;
                     }
                     response.set_content (R"({"name": "Demo User"})", "application/json");
                 });

    server->Get ("/files/([^/]+)",
                 [this] (const httplib::Request& request, httplib::Response& response)
                 {
                     const auto file = childNamed (options.cacheFolder.getChildFile ("files"), request.matches[1]);
                     if (options.onFileRequest)
                         options.onFileRequest (juce::String (request.method), file.getFileName(),
                                                juce::String (request.get_header_value ("Range")));
                     if (file.hasFileExtension (".torrent") && file.existsAsFile())
                         response.set_content (withWebSeed (file, baseUrl() + "/files/"), "application/x-bittorrent");
                     else
                         serveFile (file, response, options.downloadMiBPerSecond);
                 });
}

int StoreServer::start()
{
    port = options.port > 0 ? (server->bind_to_port ("127.0.0.1", options.port) ? options.port : 0)
                            : server->bind_to_any_port ("127.0.0.1");
    if (port <= 0)
        return port = 0;
    thread = std::thread ([this] { server->listen_after_bind(); });
    while (! server->is_running())
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return port;
}

void StoreServer::stop()
{
    if (server != nullptr)
        server->stop();
    if (thread.joinable())
        thread.join();
}

juce::String StoreServer::baseUrl() const
{
    return "http://127.0.0.1:" + juce::String (port);
}
} // namespace varno::store
