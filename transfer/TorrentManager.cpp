#include "transfer/TorrentManager.h"

#include "transfer/DownloadRate.h"
#include "transfer/HostConnection.h"
#include "transfer/HttpDownloader.h"
#include "transfer/LanPeers.h"
#include "transfer/LocalFiles.h"
#include "transfer/NetworkConditions.h"
#include "transfer/NetworkTimeouts.h"
#include "transfer/UserAgent.h"
#include "transfer/UserInformation.h"

#include "base/ChildPath.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace varno::transfer
{
namespace
{
constexpr int timerIntervalMs = 500;
// The speed shown is the payload rate over about this long: short enough to follow the transfer,
// long enough to smooth the bursts in which pieces arrive.
constexpr juce::uint32 speedWindowMs = 2000;
// A request to a web seed claims its pieces until it is answered, so no other source is asked for
// them meanwhile. Small requests let machines on one network that start together take different
// parts from the web seed and the rest from each other; with 64 MiB requests, four machines pulled
// twice the archive from the internet.
constexpr int urlSeedMaxRequestBytes = 4 * 1024 * 1024;
// How often one transfer takes its web seeds back after a peer's bad data got them banned.
constexpr int maxWebSeedRestorations = 5;

// The process-wide manager: set by the first call, cleared by the destructor.
Mutex instanceLock;
TorrentManager* instancePointer TAVIK_GUARDED_BY (instanceLock) = nullptr;

std::shared_ptr<const lt::torrent_info> loadTorrent (const juce::File& torrentFile, lt::error_code& ec)
{
    auto info = std::make_shared<lt::torrent_info> (torrentFile.getFullPathName().toStdString(), ec);
    if (ec)
        return nullptr;
    return info;
}

// libtorrent's rate limits are ints of bytes per second; 0 is no limit.
int sessionRateLimit()
{
    return static_cast<int> (std::min<juce::int64> (downloadRateLimit(), INT_MAX));
}

/** The port a web seed's address names, or its scheme's. */
int portOfUrl (const std::string& url)
{
    const juce::URL parsed (juce::String::fromUTF8 (url.c_str()));
    if (parsed.getPort() > 0)
        return parsed.getPort();
    return parsed.getScheme().equalsIgnoreCase ("https") ? 443 : 80;
}

[[noreturn]] void fail (const std::string& reason)
{
    throw std::runtime_error ("TORRENT: " + reason);
}

// The symbolic link on the way from `folder` down to `file` (itself included), or nothing. The
// session opens files through links; a link planted where a download goes is refused instead.
std::optional<juce::File> linkOnTheWay (const juce::File& folder, juce::File file)
{
    std::optional<juce::File> found;
    for (; file.isAChildOf (folder); file = file.getParentDirectory())
    {
        if (isSymbolicLink (file))
            found = file;
    }
    return found;
}
const char* kindName (ProxyServer::Kind kind)
{
    return kind == ProxyServer::Kind::http ? "http" : (kind == ProxyServer::Kind::socks4 ? "socks4" : "socks5");
}

} // namespace

//==============================================================================
bool TorrentManager::TorrentJob::isDone() const
{
    return stopRequested->load() || ! errorMessage.empty() || finished.load();
}

void TorrentManager::TorrentJob::wakeWaiter()
{
    const MutexLock held (mutex);
    wake.notify_all();
}

void TorrentManager::TorrentJob::recordPayload (std::int64_t bytes, juce::uint32 nowMs)
{
    const MutexLock held (mutex);
    if (bytes < 0)
        bytes = payloadSamples.empty() ? 0 : payloadSamples.back().bytes;
    // The session counts again from zero when the torrent is restarted.
    if (! payloadSamples.empty() && bytes < payloadSamples.back().bytes)
        payloadSamples.clear();
    payloadSamples.push_back ({ nowMs, bytes });

    // The oldest sample kept is the newest one that is at least a window old.
    while (payloadSamples.size() > 2 && nowMs - payloadSamples[1].timeMs >= speedWindowMs)
        payloadSamples.pop_front();

    const auto& oldest = payloadSamples.front();
    const auto elapsedMs = nowMs - oldest.timeMs;
    if (elapsedMs > 0)
        speed->store (static_cast<double> (bytes - oldest.bytes) * 1000.0 / static_cast<double> (elapsedMs));
}

//==============================================================================
TorrentManager::TorrentManager()
{
    lt::settings_pack pack;
    pack.set_str (lt::settings_pack::user_agent, userAgent().toStdString());
    // Trackers reached over HTTPS must show a certificate the system trusts for their host name
    // (SSL_CERT_FILE names another CA bundle).
    pack.set_bool (lt::settings_pack::validate_https_trackers, true);
    pack.set_int (lt::settings_pack::urlseed_max_request_bytes, urlSeedMaxRequestBytes);
    pack.set_bool (lt::settings_pack::enable_outgoing_utp, false);
    pack.set_bool (lt::settings_pack::enable_incoming_utp, false);
    pack.set_int (lt::settings_pack::mixed_mode_algorithm, lt::settings_pack::prefer_tcp);
    pack.set_int (lt::settings_pack::alert_mask,
                  static_cast<int> (lt::alert_category::error | lt::alert_category::storage | lt::alert_category::status
                                    | lt::alert_category::peer));
    pack.set_int (lt::settings_pack::download_rate_limit, sessionRateLimit());
    // Other machines of a studio holding the same torrent are found by multicast on the local
    // network.
    pack.set_bool (lt::settings_pack::enable_lsd, true);
    session = std::make_shared<lt::session> (std::move (pack));

    // The limit is for the internet line: sources on the local network have a class without one.
    session->set_peer_class_filter (peerClassFilter());
    // Applies only to finished torrents, which seed to the local network alone; transfers under
    // way leave it aside (see download).
    session->set_ip_filter (seedingFilter());

    proxyEnvironment = ProxyEnvironment::read ([] (const char* name) { return std::getenv (name); });
    if (proxyEnvironment.proxy.has_value())
        spdlog::info ("BitTorrent connections go through the proxy {}:{}", proxyEnvironment.proxy->host,
                      proxyEnvironment.proxy->port);
    else if (! proxyEnvironment.unusable.empty())
        spdlog::warn ("BitTorrent connections go direct: the proxy \"{}\" is not the address of an http, socks4 or "
                      "socks5 proxy",
                      addressWithoutUserInformation (proxyEnvironment.unusable));

    alertGate->owner = this;
    session->set_alert_notify (
        [gate = alertGate]
        {
            const MutexLock held (gate->lock);
            if (gate->owner != nullptr)
                gate->owner->handleAlerts();
        });
    startTimer (timerIntervalMs);
}

TorrentManager::~TorrentManager()
{
    {
        // From here on a change of the speed limit leaves the session alone.
        const MutexLock held (instanceLock);
        if (instancePointer == this)
            instancePointer = nullptr;
    }
    {
        // Waits for an alert notification in progress; later ones do nothing.
        const MutexLock held (alertGate->lock);
        alertGate->owner = nullptr;
    }
    stopTimer();

    session->set_alert_notify ([] {});
    std::vector<lt::alert*> discarded;
    session->pop_alerts (&discarded);

    session.reset();
}

bool TorrentManager::isSeeding (const juce::File& file)
{
    const MutexLock held (instanceLock);
    if (instancePointer == nullptr)
        return false;
    MutexLock seedsLock (instancePointer->jobsLock);
    for (const auto& [handle, seed] : instancePointer->seeds)
        if (seed.files.contains (file))
            return true;
    return false;
}

bool TorrentManager::seedKept (const juce::File& torrentFile, const juce::File& file)
{
    return instance().seedFrom (torrentFile, file);
}

int TorrentManager::listenPort()
{
    return instance().session->listen_port();
}

void TorrentManager::downloadRateLimitChanged()
{
    const MutexLock held (instanceLock);
    if (instancePointer == nullptr)
        return;
    lt::settings_pack pack;
    pack.set_int (lt::settings_pack::download_rate_limit, sessionRateLimit());
    instancePointer->session->apply_settings (std::move (pack));
}

TorrentManager& TorrentManager::instance()
{
    const MutexLock held (instanceLock);
    if (instancePointer == nullptr)
        instancePointer = new TorrentManager();
    return *instancePointer;
}

//==============================================================================
void TorrentManager::downloadTorrent (const juce::File& torrentFile, const juce::File& saveFolder,
                                      juce::Array<juce::File>& files, std::atomic<bool>& stopRequested,
                                      std::atomic<double>& progress, std::atomic<double>& speed)
{
    instance().download (torrentFile, saveFolder, files, stopRequested, progress, speed);
}

juce::int64 TorrentManager::getTorrentSize (const juce::File& torrentFile)
{
    instance();

    lt::error_code ec;
    const auto info = loadTorrent (torrentFile, ec);
    if (info == nullptr)
        return 0;

    // Padding entries align files to pieces in newer torrents; they are never written to disk.
    const auto& storage = info->files();
    juce::int64 total = 0;
    for (const auto index : storage.file_range())
        if (! storage.pad_file_at (index))
            total += storage.file_size (index);
    return total;
}

void TorrentManager::download (const juce::File& torrentFile, const juce::File& saveFolder,
                               juce::Array<juce::File>& files, std::atomic<bool>& stopRequested,
                               std::atomic<double>& progress, std::atomic<double>& speed)
{
    auto job = std::make_shared<TorrentJob>();
    job->stopRequested = &stopRequested;
    job->progress = &progress;
    job->speed = &speed;
    {
        const MutexLock held (job->mutex);
        job->payloadSamples.push_back ({ juce::Time::getMillisecondCounter(), 0 });
    }

    lt::error_code ec;
    const auto info = loadTorrent (torrentFile, ec);
    if (info == nullptr)
        fail ("cannot load " + torrentFile.getFullPathName().toStdString() + ": " + ec.message());

    lt::add_torrent_params params;
    params.save_path = saveFolder.getFullPathName().toStdString();
    params.ti = std::const_pointer_cast<lt::torrent_info> (info);

    // Added paused and outside the session's queue, so that no alert of this torrent can come
    // before its job is in the table; it is started once the job is there. A torrent that is
    // already in the session belongs to another job and is refused.
    params.flags |= lt::torrent_flags::paused | lt::torrent_flags::duplicate_is_error;
    params.flags &= ~lt::torrent_flags::auto_managed;
    // While it downloads, the torrent talks to every peer; the session's filter keeps finished
    // torrents to the local network.
    params.flags &= ~lt::torrent_flags::apply_ip_filter;

    // Every file must lie inside the save folder (a name such as "~" is a plain name there); a
    // torrent with any other name is refused before anything is written.
    juce::Array<juce::File> torrentFiles;
    const auto& storage = info->files();
    for (const auto index : storage.file_range())
    {
        if (storage.pad_file_at (index))
            continue;
        const auto path = juce::String::fromUTF8 (storage.file_path (index).c_str());
        const auto file = childPath (saveFolder, path);
        if (! file.has_value())
            fail ("Unsafe entry name: " + path.toStdString() + " in: " + torrentFile.getFullPathName().toStdString());
        if (const auto link = linkOnTheWay (saveFolder, *file))
            fail ("Cannot create file: " + link->getFullPathName().toStdString()
                  + " (a symbolic link is in its place)");
        torrentFiles.add (*file);
    }
    files.addArray (torrentFiles);
    for (const auto& file : torrentFiles)
        if (const auto failure = makePrivateFile (saveFolder, file))
            fail ("Cannot create file: " + file.getFullPathName().toStdString() + ": " + *failure);

    // Given back however this call ends.
    struct ProxyHold
    {
        TorrentManager* manager = nullptr;
        ~ProxyHold()
        {
            if (manager != nullptr)
                manager->releaseProxy();
        }
    } proxyHold;
    if (needsProxy (*info))
    {
        holdProxy();
        proxyHold.manager = this;
        // An unreachable proxy would leave every source unreachable and the transfer waiting with
        // no word of why.
        checkProxy (stopRequested);
        if (stopRequested.load())
            return;
    }

    // The same torrent still seeding from an earlier transfer would make the session refuse it.
    const auto hashes = info->info_hashes();
    endSeedingOf (hashes);

    job->name = info->name();
    for (const auto& seed : info->web_seeds())
        job->webSeeds.push_back (seed.url);

    const auto handle = session->add_torrent (std::move (params), ec);
    if (ec)
        fail ("cannot add " + torrentFile.getFullPathName().toStdString() + ": " + ec.message());
    job->handle = handle;

    {
        const MutexLock held (jobsLock);
        torrentJobs.emplace (handle, job);
    }

    handle.set_flags (lt::torrent_flags::auto_managed);
    handle.resume();
    connectLanPeers (handle);
    // While the session is held for the network, the page hears what the transfer waits for.
    const NetworkWaitMark waitsWithTheSession (stopRequested);

    {
        MutexLock held (job->mutex);
        held.wait (job->wake, [&job]() TAVIK_REQUIRES (job->mutex) { return job->isDone(); });
    }

    std::string error;
    {
        const MutexLock held (job->mutex);
        error = job->errorMessage;
    }
    {
        const MutexLock held (jobsLock);
        torrentJobs.erase (handle);
    }

    if (job->finished.load() && error.empty() && ! stopRequested.load())
        keepSeeding (handle, hashes, torrentFiles);
    else
        session->remove_torrent (handle);

    if (! error.empty())
        fail (error);
}

//==============================================================================
bool TorrentManager::needsProxy (const lt::torrent_info& info) const
{
    if (! proxyEnvironment.proxy.has_value())
        return false;

    std::vector<std::string> sources;
    for (const auto& tracker : info.trackers())
        sources.push_back (tracker.url);
    for (const auto& seed : info.web_seeds())
        sources.push_back (seed.url);
    if (sources.empty())
        return true;
    return std::any_of (sources.begin(), sources.end(),
                        [this] (const std::string& url)
                        {
                            const auto host = hostOfUrl (url);
                            return ! (isLoopbackHost (host) && proxyEnvironment.bypasses (host));
                        });
}

void TorrentManager::checkProxy (const std::atomic<bool>& stopRequested) const
{
    const auto& proxy = *proxyEnvironment.proxy;
    std::string failure;
    for (int attempt = 1; attempt <= maxAttempts && ! stopRequested.load(); ++attempt)
    {
        failure = connectionFailure (proxy.host, proxy.port, networkTimeouts().connectSeconds, stopRequested);
        if (failure.empty())
            return;
        spdlog::warn ("Cannot reach the {} proxy {}:{} for BitTorrent connections (attempt {} of {}): {}",
                      kindName (proxy.kind), proxy.host, proxy.port, attempt, maxAttempts, failure);
        for (int waited = 0; waited < 100 && attempt < maxAttempts && ! stopRequested.load(); ++waited)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    if (! stopRequested.load())
        fail ("Cannot reach the " + std::string (kindName (proxy.kind)) + " proxy " + proxy.host + ":"
              + std::to_string (proxy.port) + ": " + failure);
}

void TorrentManager::holdProxy()
{
    const MutexLock held (jobsLock);
    if (transfersNeedingProxy++ == 0)
        applyProxy (true);
}

void TorrentManager::releaseProxy()
{
    const MutexLock held (jobsLock);
    if (--transfersNeedingProxy == 0)
        applyProxy (false);
}

void TorrentManager::applyProxy (bool use)
{
    lt::settings_pack pack;
    if (! use)
    {
        pack.set_int (lt::settings_pack::proxy_type, lt::settings_pack::none);
        session->apply_settings (std::move (pack));
        return;
    }

    const auto& proxy = *proxyEnvironment.proxy;
    const bool withLogin = ! proxy.user.empty();
    int type = lt::settings_pack::http;
    if (proxy.kind == ProxyServer::Kind::http)
        type = withLogin ? lt::settings_pack::http_pw : lt::settings_pack::http;
    else if (proxy.kind == ProxyServer::Kind::socks5)
        type = withLogin ? lt::settings_pack::socks5_pw : lt::settings_pack::socks5;
    else
        type = lt::settings_pack::socks4;
    pack.set_int (lt::settings_pack::proxy_type, type);
    pack.set_str (lt::settings_pack::proxy_hostname, proxy.host);
    pack.set_int (lt::settings_pack::proxy_port, proxy.port);
    pack.set_str (lt::settings_pack::proxy_username, proxy.user);
    pack.set_str (lt::settings_pack::proxy_password, proxy.password);
    pack.set_bool (lt::settings_pack::proxy_hostnames,
                   proxy.kind == ProxyServer::Kind::http || proxy.proxyLooksUpNames);
    pack.set_bool (lt::settings_pack::proxy_peer_connections, true);
    pack.set_bool (lt::settings_pack::proxy_tracker_connections, true);
    session->apply_settings (std::move (pack));
}

void TorrentManager::keepSeeding (const lt::torrent_handle& handle, const lt::info_hash_t& hashes,
                                  const juce::Array<juce::File>& files)
{
    {
        MutexLock lock (jobsLock);
        seeds[handle] = Seed{ hashes, files };
    }
    // Outside the session's queue, whose limits would pause a seed that has given enough, and
    // known to no one but the local network: no DHT, no peer exchange, and the session's filter
    // (which also turns away trackers and peers already connected from elsewhere).
    handle.unset_flags (lt::torrent_flags::auto_managed);
    handle.set_flags (lt::torrent_flags::apply_ip_filter | lt::torrent_flags::disable_dht
                      | lt::torrent_flags::disable_pex);
    handle.resume();
}

bool TorrentManager::seedFrom (const juce::File& torrentFile, const juce::File& file)
{
    const auto refuse = [&] (const std::string& reason)
    {
        spdlog::warn ("Not seeding {} from {}: {}", torrentFile.getFullPathName().toStdString(),
                      file.getFullPathName().toStdString(), reason);
        return false;
    };
    lt::error_code ec;
    const auto loaded = loadTorrent (torrentFile, ec);
    if (loaded == nullptr)
        return refuse (ec.message());
    if (loaded->files().num_files() != 1)
        return refuse ("not a torrent of one file");

    // Only peers on the local network fetch from here: no web seed or tracker is of any use.
    auto info = std::make_shared<lt::torrent_info> (*loaded);
    info->set_web_seeds ({});
    info->clear_trackers();
    const auto hashes = info->info_hashes();

    lt::add_torrent_params params;
    params.save_path = file.getParentDirectory().getFullPathName().toStdString();
    params.ti = info;
    params.renamed_files[lt::file_index_t{ 0 }] = file.getFileName().toStdString();
    // Checked, then seeding, outside the session's queue, known to the local network alone, and
    // never asking for a piece: a kept file that differs from the torrent is not mended from
    // elsewhere. Added paused, so that an error of its check finds it among the seeds.
    params.flags |= lt::torrent_flags::upload_mode | lt::torrent_flags::apply_ip_filter | lt::torrent_flags::disable_dht
                    | lt::torrent_flags::disable_pex | lt::torrent_flags::duplicate_is_error
                    | lt::torrent_flags::paused;
    params.flags &= ~lt::torrent_flags::auto_managed;

    endSeedingOf (hashes);
    const auto handle = session->add_torrent (std::move (params), ec);
    if (ec)
        return refuse (ec.message());
    {
        MutexLock lock (jobsLock);
        seeds[handle] = Seed{ hashes, { file } };
    }
    handle.resume();
    connectLanPeers (handle);
    return true;
}

void TorrentManager::endSeedingOf (const lt::info_hash_t& hashes)
{
    lt::torrent_handle seeding;
    {
        MutexLock lock (jobsLock);
        for (auto it = seeds.begin(); it != seeds.end(); ++it)
        {
            if (it->second.hashes == hashes)
            {
                seeding = it->first;
                seeds.erase (it);
                break;
            }
        }
    }
    if (! seeding.is_valid())
        return;
    session->remove_torrent (seeding);
    for (int waited = 0; seeding.is_valid() && waited < 1000; ++waited)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
}

std::vector<lt::torrent_handle> TorrentManager::takeSeedsWithFilesGone()
{
    std::vector<lt::torrent_handle> gone;
    for (auto it = seeds.begin(); it != seeds.end();)
    {
        const auto& files = it->second.files;
        if (std::all_of (files.begin(), files.end(), [] (const juce::File& file) { return file.existsAsFile(); }))
        {
            ++it;
            continue;
        }
        gone.push_back (it->first);
        it = seeds.erase (it);
    }
    return gone;
}

void TorrentManager::connectLanPeers (const lt::torrent_handle& handle) const
{
    for (const auto& peer : lanPeers())
    {
        std::string failure;
        if (const auto address = firstAddressOf (peer.host, failure))
            handle.connect_peer (lt::tcp::endpoint (*address, static_cast<std::uint16_t> (peer.port)));
        else
            spdlog::warn ("LAN peer {}:{} left out: {}", peer.host, peer.port, failure);
    }
}

std::shared_ptr<TorrentManager::TorrentJob> TorrentManager::findJob (const lt::torrent_handle& handle)
{
    const MutexLock held (jobsLock);
    const auto found = torrentJobs.find (handle);
    return found != torrentJobs.end() ? found->second : nullptr;
}

void TorrentManager::handleAlerts()
{
    std::vector<lt::alert*> alerts;
    session->pop_alerts (&alerts);

    // Asked for once the alerts are handled: this runs inside the session's alert notification,
    // where a call back into a torrent could post the next alert before these are done with.
    std::vector<lt::torrent_handle> toFlush;
    // Seeds whose files can no longer be read leave the session, also once the alerts are done.
    std::vector<lt::torrent_handle> failedSeeds;
    // Transfers whose web seeds were banned for data that a peer spoiled.
    std::vector<std::pair<lt::torrent_handle, std::vector<std::string>>> withdrawnWebSeeds;

    for (auto* alert : alerts)
    {
        if (const auto* done = lt::alert_cast<lt::torrent_finished_alert> (alert))
        {
            // The worker is woken once the torrent's data has been written out.
            if (auto job = findJob (done->handle))
            {
                job->progress->store (1.0);
                job->finished = true;
                toFlush.push_back (done->handle);
            }
        }
        else if (const auto* flushed = lt::alert_cast<lt::cache_flushed_alert> (alert))
        {
            if (auto job = findJob (flushed->handle))
                job->wakeWaiter();
        }
        else if (const auto* error = lt::alert_cast<lt::torrent_error_alert> (alert))
        {
            if (auto job = findJob (error->handle))
            {
                const MutexLock held (job->mutex);
                job->errorMessage = error->message();
                job->wake.notify_all();
            }
            else
            {
                MutexLock lock (jobsLock);
                if (seeds.erase (error->handle) > 0)
                    failedSeeds.push_back (error->handle);
            }
        }
        else if (const auto* failed = lt::alert_cast<lt::hash_failed_alert> (alert))
        {
            spdlog::warn ("Piece {} of {} failed its check; it is fetched again",
                          static_cast<int> (failed->piece_index), failed->torrent_name());
        }
        else if (const auto* banned = lt::alert_cast<lt::peer_ban_alert> (alert))
        {
            const lt::tcp::endpoint peer = banned->endpoint;
            spdlog::warn ("Peer {}:{} banned from {}: it sent data that failed the check", peer.address().to_string(),
                          peer.port(), banned->torrent_name());

            // A piece that fails its check counts against every source that sent part of it, so a
            // peer sending bad data soon gets the web seed banned too, and the transfer would wait
            // for ever with no source left. The web seed is taken back, a few times at most (a web
            // seed that itself sends bad data stays banned after that).
            auto job = findJob (banned->handle);
            const bool webSeedBanned =
                job != nullptr
                && std::any_of (job->webSeeds.begin(), job->webSeeds.end(),
                                [&] (const std::string& url) { return portOfUrl (url) == peer.port(); });
            if (webSeedBanned && job->webSeedRestorations < maxWebSeedRestorations)
            {
                ++job->webSeedRestorations;
                withdrawnWebSeeds.emplace_back (banned->handle, job->webSeeds);
                job->webSeedsWithdrawn = true;
            }
        }
        else if (const auto* update = lt::alert_cast<lt::state_update_alert> (alert))
        {
            for (const auto& status : update->status)
            {
                if (auto job = findJob (status.handle))
                {
                    // The speed first, so that whoever sees the progress move sees a speed too.
                    job->recordPayload (status.total_payload_download, juce::Time::getMillisecondCounter());
                    // While the files are checked, the figure is the check's progress; it is
                    // never shown going back.
                    job->highestProgress = std::max (job->highestProgress, static_cast<double> (status.progress));
                    job->progress->store (job->highestProgress);
                }
            }
        }
    }

    for (const auto& handle : toFlush)
        handle.flush_cache();
    for (const auto& handle : failedSeeds)
        session->remove_torrent (handle);
    // Added again by the timer: an address the session still resolves is only marked for removal,
    // and adding it at once would find it still there.
    for (const auto& [handle, urls] : withdrawnWebSeeds)
        for (const auto& url : urls)
            handle.remove_url_seed (url);
}

void TorrentManager::followNetwork()
{
    // No network, or a metered one the user keeps from downloads: the session sends and receives
    // nothing until it may again.
    const bool hold = currentWait() != NetworkWait::none;
    if (hold != sessionHeld)
    {
        sessionHeld = hold;
        if (hold)
            session->pause();
        else
            session->resume();
    }

    // The network came back or the machine woke: the sockets of before may be dead. Peers, web
    // seeds and trackers are reached anew.
    const auto generation = networkGeneration();
    if (generation == seenGeneration || hold)
        return;
    seenGeneration = generation;
    session->reopen_network_sockets();
    const MutexLock held (jobsLock);
    for (const auto& entry : torrentJobs)
        entry.second->handle.force_reannounce();
}

void TorrentManager::timerCallback()
{
    followNetwork();
    session->post_torrent_updates (lt::status_flags_t::all());

    const auto now = juce::Time::getMillisecondCounter();
    std::vector<std::shared_ptr<TorrentJob>> stopped;
    std::vector<std::shared_ptr<TorrentJob>> restored;
    std::vector<lt::torrent_handle> seedsGone;
    {
        const MutexLock held (jobsLock);
        seedsGone = takeSeedsWithFilesGone();
        for (const auto& entry : torrentJobs)
        {
            // A stalled torrent gets no status updates: its speed falls to zero over the window.
            // Under the table's lock, while the job's worker has not returned with its figures.
            entry.second->recordPayload (-1, now);
            if (entry.second->stopRequested->load())
                stopped.push_back (entry.second);
            if (entry.second->webSeedsWithdrawn.exchange (false))
                restored.push_back (entry.second);
        }
    }
    for (const auto& job : stopped)
        job->wakeWaiter();
    for (const auto& handle : seedsGone)
        session->remove_torrent (handle);
    for (const auto& job : restored)
    {
        spdlog::info ("Web seeds of {} taken back after a peer's bad data got them banned", job->name);
        for (const auto& url : job->webSeeds)
            job->handle.add_url_seed (url);
    }
}
} // namespace varno::transfer
