// torrent-web-seed FILE TORRENT_OUT [ADDRESS [PORT]]
// Writes TORRENT_OUT, a torrent (BitTorrent v1, as the demo store makes them) of FILE whose web
// seed is this program, then serves FILE's folder over HTTP with byte ranges on ADDRESS (an IPv4
// address of this machine; 127.0.0.1 when left out) and PORT (a free one when left out) until the
// process is interrupted or terminated. Prints "http://ADDRESS:PORT/NAME" (the file's address) on
// the standard output once it listens, so that the same server can be used for a plain HTTP
// download of the file. When it ends, prints "served BYTES" (the body bytes of all answers) on the
// standard error.

#include "fileserver/FileServer.h"

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main (int argc, char** argv)
{
    if (argc < 3 || argc > 5)
    {
        std::fprintf (stderr, "usage: torrent-web-seed FILE TORRENT_OUT [ADDRESS [PORT]]\n");
        return 2;
    }
    const auto file = std::filesystem::absolute (argv[1]);
    const auto folder = file.parent_path();
    if (! std::filesystem::is_regular_file (file))
    {
        std::fprintf (stderr, "torrent-web-seed: not a file: %s\n", file.c_str());
        return 1;
    }

    // The signals that end the server are taken here, so that it ends through its destructor.
    sigset_t endSignals;
    sigemptyset (&endSignals);
    sigaddset (&endSignals, SIGINT);
    sigaddset (&endSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &endSignals, nullptr);

    // The file is read piece by piece for each request, never whole.
    varno::FileServer server (juce::File (folder.string()));
    const std::string address = argc > 3 ? argv[3] : "127.0.0.1";
    const int port = argc > 4 ? std::atoi (argv[4]) : 0;
    if (server.start (port, address) == 0)
    {
        std::fprintf (stderr, "torrent-web-seed: cannot listen\n");
        return 1;
    }
    const auto url = server.url (file.filename().string());

    lt::file_storage storage;
    lt::add_files (storage, file.string());
    // Made as the demo store's catalogue builder makes its torrents: version 1 only, the piece
    // size libtorrent's choice.
    lt::create_torrent maker (storage, 0, lt::create_torrent::v1_only);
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

    int received = 0;
    sigwait (&endSignals, &received);
    std::fprintf (stderr, "served %lld\n", static_cast<long long> (server.bytesServed.load()));
    return 0;
}
