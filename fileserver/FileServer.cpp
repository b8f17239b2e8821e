/*
 * Serves named blobs and the files of one folder over HTTP through a single catch-all GET route,
 * with each body streamed by a content provider rather than built in memory. `answer` records the
 * request, resolves the name (blob first, then `childPath` into the folder) and hands a shared
 * `Source` to the provider. The library then calls `send` for successive offsets; each call may
 * wait at `holdAt`, sleep to keep `bytesPerSecond`, and adds to `bytesServed`. `start` binds and
 * runs the listen loop on its own thread; the destructor raises `stopping` so waiting answers give
 * up.
 */
#include "fileserver/FileServer.h"

#include "base/ChildPath.h"

#include <httplib.h>

#include <chrono>
#include <algorithm>

namespace varno
{
namespace
{
/** The most a paced answer sends at once: a twentieth of a second's worth, at most this. */
constexpr juce::int64 pacedPieceLimit = 64 * 1024;
/** What an answer at full speed sends at once. */
constexpr size_t fullSpeedPiece = 1 << 20;
} // namespace

// The name is given a leading "/" and the extension is taken from its last component in lower
// case, so "Index.HTML" gives ".html" and "a.tar.gz" gives ".gz", which falls through to
// application/octet-stream.
const char* FileServer::contentTypeOf (const std::string& name)
{
    const auto extension = juce::File::createFileWithoutCheckingPath ("/" + juce::String::fromUTF8 (name.c_str()))
                               .getFileExtension()
                               .toLowerCase();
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

/** What one answer sends: a blob, or a file opened once for the answer. */
struct FileServer::Source
{
    // Once `answer` hands a Source on, exactly one of `blob` and `file` is set; the blob is shared
    // with the map, and `buffer` is reused by every piece of a file answer, resized to each piece.
    std::shared_ptr<const std::string> blob;
    std::unique_ptr<juce::FileInputStream> file;
    std::vector<char> buffer;
};

FileServer::FileServer (juce::File servedFolder, std::string pathPrefix)
    : folder (std::move (servedFolder)), prefix (std::move (pathPrefix)), server (std::make_unique<httplib::Server>())
{
    // One request per connection: a web seed sends its requests back to back on one connection,
    // and the ones behind a slow answer would wait for it.
    server->set_keep_alive_max_count (1);
}

FileServer::~FileServer()
{
    // Raised before the server stops, so that answers waiting at `holdAt` in `send` leave their
    // loop and return false instead of holding on.
    stopping = true;
    server->stop();
    if (thread.joinable())
        thread.join();
}

void FileServer::addBlob (const std::string& name, std::string bytes)
{
    blobs[name] = std::make_shared<const std::string> (std::move (bytes));
}

int FileServer::start (int port, const std::string& address)
{
    listenAddress = address;
    // The file route is registered here, after anything added through `routes()`, which is why
    // those routes win; "(.*)" captures the name as match 1.
    server->Get (prefix + "(.*)",
                 [this] (const httplib::Request& request, httplib::Response& response) { answer (request, response); });
    // `bind_to_any_port` returns a negative value on failure, which `std::max` turns into the 0
    // that signals failure; a fixed port gives 0 when it cannot be bound.
    if (port > 0)
        boundPort = server->bind_to_port (listenAddress, port) ? port : 0;
    else
        boundPort = std::max (0, server->bind_to_any_port (listenAddress));
    if (boundPort == 0)
        return 0;
    // Waits in 1 ms steps until the listen loop runs, so the server answers as soon as `start`
    // returns.
    thread = std::thread ([this] { server->listen_after_bind(); });
    while (! server->is_running())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    return boundPort;
}

std::string FileServer::url (const std::string& name) const
{
    return "http://" + listenAddress + ":" + std::to_string (boundPort) + prefix + name;
}

std::vector<FileServer::Request> FileServer::requests() const
{
    const std::lock_guard<std::mutex> lock (requestsLock);
    return recorded;
}

void FileServer::answer (const httplib::Request& request, httplib::Response& response)
{
    const auto name = request.matches[1].str();
    const auto range = request.get_header_value ("Range");
    {
        const std::lock_guard<std::mutex> lock (requestsLock);
        // Recorded before the name is looked up, so requests answered 404 are in the list too.
        recorded.push_back ({ request.method, request.path, range });
    }
    if (onRequest)
        onRequest (request.method, name, range);

    auto source = std::make_shared<Source>();
    size_t size = 0;
    // A blob shadows a file of the same name; the map is read without a lock because it only
    // changes before `start`.
    if (const auto blob = blobs.find (name); blob != blobs.end())
    {
        source->blob = blob->second;
        size = blob->second->size();
    }
    else if (folder != juce::File())
    {
        // A name that cannot be placed under the folder, a missing file or one that fails to open
        // all end in the 404 below.
        const auto file = childPath (folder, juce::String::fromUTF8 (name.c_str()));
        if (file.has_value() && file->existsAsFile())
        {
            source->file = std::make_unique<juce::FileInputStream> (*file);
            if (source->file->openedOk())
                size = static_cast<size_t> (source->file->getTotalLength());
            else
                source->file.reset();
        }
    }
    if (source->blob == nullptr && source->file == nullptr)
    {
        response.status = 404;
        return;
    }
    // The library calls the provider with the offset and length of the range asked for; the shared
    // pointer keeps the opened file alive for as long as the provider.
    response.set_content_provider (size, contentTypeOf (name),
                                   [this, source] (size_t offset, size_t length, httplib::DataSink& sink)
                                   { return send (*source, offset, length, sink); });
}

bool FileServer::send (Source& source, size_t offset, size_t length, httplib::DataSink& sink)
{
    const auto position = static_cast<juce::int64> (offset);
    // With `holdAt` at -1 this never waits; otherwise an answer already at or past the offset
    // waits in 5 ms steps until the value moves or the server stops.
    while (holdAt >= 0 && position >= holdAt && ! stopping)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    if (stopping)
        return false;
    const auto rate = bytesPerSecond.load();
    // Paced pieces are about a twentieth of a second's worth: at 100000 B/s a piece is 5001 bytes
    // followed by a sleep of 50010 µs; at 2000000 B/s the 100001 is capped to 65536. The piece
    // never exceeds what the library asked for.
    auto piece =
        std::min (length, rate > 0 ? static_cast<size_t> (std::min (pacedPieceLimit, rate / 20 + 1)) : fullSpeedPiece);
    // Stops the piece short of the hold, so that with `holdAt` 1000 and position 900 at most 100
    // bytes go out before the next call waits.
    if (const juce::int64 hold = holdAt; hold > position)
        piece = std::min (piece, static_cast<size_t> (hold - position));
    const char* data = nullptr;
    if (source.blob != nullptr)
    {
        data = source.blob->data() + offset;
    }
    else
    {
        source.buffer.resize (piece);
        // A failed seek or a short read ends the answer by returning false.
        if (! source.file->setPosition (static_cast<juce::int64> (offset))
            || source.file->read (source.buffer.data(), static_cast<int> (piece)) != static_cast<int> (piece))
            return false;
        data = source.buffer.data();
    }
    if (! sink.write (data, piece))
        return false;
    // Counted only once the sink has taken the bytes.
    bytesServed += static_cast<juce::int64> (piece);
    if (rate > 0)
        std::this_thread::sleep_for (std::chrono::microseconds (static_cast<juce::int64> (piece) * 1000000 / rate));
    return true;
}
} // namespace varno
