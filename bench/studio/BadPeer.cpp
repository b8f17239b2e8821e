// studio-bad-peer TORRENT FILE FOLDER ADDRESS
// A peer on the local network that sends bad pieces: copies FILE (the torrent's one file) into
// FOLDER, seeds it on ADDRESS port 6881 once the copy has been checked, and then changes one byte
// of every piece of the copy, which it goes on sending. It takes no part in local service discovery:
// only machines that name it as a LAN peer find it.
// Prints "ready" once it listens and, when it is interrupted or terminated, "uploaded BYTES" on the
// standard error.

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

int main (int argc, char** argv)
{
    if (argc != 5)
    {
        std::fprintf (stderr, "usage: studio-bad-peer TORRENT FILE FOLDER ADDRESS\n");
        return 2;
    }
    sigset_t endSignals;
    sigemptyset (&endSignals);
    sigaddset (&endSignals, SIGINT);
    sigaddset (&endSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &endSignals, nullptr);

    lt::error_code ec;
    auto info = std::make_shared<lt::torrent_info> (std::string (argv[1]), ec);
    if (ec || info->num_files() != 1)
    {
        std::fprintf (stderr, "studio-bad-peer: not a torrent of one file: %s\n", argv[1]);
        return 1;
    }
    const std::filesystem::path folder (argv[3]);
    const auto copy = folder / info->files().file_path (lt::file_index_t{ 0 });
    std::filesystem::create_directories (copy.parent_path());
    std::filesystem::copy_file (argv[2], copy, std::filesystem::copy_options::overwrite_existing);

    lt::settings_pack pack;
    pack.set_str (lt::settings_pack::listen_interfaces, std::string (argv[4]) + ":6881");
    pack.set_bool (lt::settings_pack::enable_dht, false);
    pack.set_bool (lt::settings_pack::enable_lsd, false);
    pack.set_bool (lt::settings_pack::enable_upnp, false);
    pack.set_bool (lt::settings_pack::enable_natpmp, false);
    pack.set_bool (lt::settings_pack::enable_incoming_utp, false);
    pack.set_bool (lt::settings_pack::enable_outgoing_utp, false);
    lt::session session (std::move (pack));

    info->clear_trackers();
    const auto pieceLength = info->piece_length();
    const auto pieces = info->num_pieces();
    lt::add_torrent_params params;
    params.ti = std::move (info);
    params.save_path = folder.string();
    params.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    const auto handle = session.add_torrent (std::move (params));

    // The intact copy is checked first; the session never checks a piece it holds again, so what
    // it sends from then on is what the file holds once damaged.
    while (! handle.status().is_seeding || session.listen_port() == 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    {
        std::fstream bytes (copy, std::ios::in | std::ios::out | std::ios::binary);
        for (int piece = 0; piece < pieces; ++piece)
        {
            const auto at = static_cast<std::streamoff> (piece) * pieceLength + 7;
            bytes.seekg (at);
            const char was = static_cast<char> (bytes.get());
            bytes.seekp (at);
            bytes.put (static_cast<char> (~was));
        }
    }
    std::printf ("ready\n");
    std::fflush (stdout);

    int received = 0;
    sigwait (&endSignals, &received);
    std::fprintf (stderr, "uploaded %lld\n", static_cast<long long> (handle.status().total_payload_upload));
    return 0;
}
