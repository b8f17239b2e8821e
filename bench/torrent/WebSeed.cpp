// torrent-web-seed FILE TORRENT_OUT
// Writes TORRENT_OUT, a torrent of FILE whose web seed is this program, then serves FILE at
// /NAME over HTTP with byte ranges on a free loopback port until the process is ended.
// Prints "http://127.0.0.1:PORT/NAME" (the file's address) on the standard output once it listens,
// so that the same server can be used for a plain HTTP download of the file.

#include <httplib.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: torrent-web-seed FILE TORRENT_OUT\n");
        return 2;
    }
    const auto file = std::filesystem::absolute (argv[1]);
    const auto folder = file.parent_path();
    if (! std::filesystem::is_regular_file (file))
    {
        std::fprintf (stderr, "torrent-web-seed: not a file: %s\n", file.c_str());
        return 1;
    }
    const auto name = file.filename().string();

    httplib::Server server;
    // One request per connection: this server stalls on a request pipelined behind another, which
    // a web seed sends; libtorrent opens a new connection at once instead.
    server.set_keep_alive_max_count (1);
    // The file is read piece by piece for each request (cpp-httplib's own file serving would read
    // the whole file into memory for every range).
    server.Get ("/" + name,
                [&file] (const httplib::Request&, httplib::Response& response)
                {
                    auto in = std::make_shared<std::ifstream> (file, std::ios::binary);
                    const auto size = static_cast<size_t> (std::filesystem::file_size (file));
                    response.set_content_provider (size, "application/octet-stream",
                                                   [in] (size_t offset, size_t length, httplib::DataSink& sink)
                                                   {
                                                       std::vector<char> chunk (std::min<size_t> (length, 1 << 20));
                                                       in->seekg (static_cast<std::streamoff> (offset));
                                                       in->read (chunk.data(),
                                                                 static_cast<std::streamsize> (chunk.size()));
                                                       const auto got = static_cast<size_t> (in->gcount());
                                                       return got > 0 && sink.write (chunk.data(), got);
                                                   });
                });
    const int port = server.bind_to_any_port ("127.0.0.1");
    const auto url = "http://127.0.0.1:" + std::to_string (port) + "/" + name;

    lt::file_storage storage;
    lt::add_files (storage, file.string());
    lt::create_torrent maker (storage);
    maker.add_url_seed (url);
    lt::error_code ec;
    lt::set_piece_hashes (maker, folder.string(), ec);
    if (ec)
    {
        std::fprintf (stderr, "torrent-web-seed: %s\n", ec.message().c_str());
        return 1;
    }
    std::vector<char> encoded;
    lt::bencode (std::back_inserter (encoded), maker.generate());
    std::ofstream (argv[2], std::ios::binary).write (encoded.data(), static_cast<std::streamsize> (encoded.size()));

    std::printf ("%s\n", url.c_str());
    std::fflush (stdout);
    return server.listen_after_bind() ? 0 : 1;
}
