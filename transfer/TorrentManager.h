#pragma once

#include "base/ThreadSafety.h"
#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "transfer/ProxyEnvironment.h"

#include <libtorrent/fwd.hpp>
#include <libtorrent/info_hash.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace varno::transfer
{
/** BitTorrent downloads through one libtorrent session shared by every job of the process.

    A job's worker thread calls `downloadTorrent`, which blocks until the torrent is complete (and
    its data is on disk), fails, or the job's stop flag is set. Pausing a job is a stop: the torrent
    leaves the session and its files stay; a later call with the same save folder checks those files
    and fetches only what is missing.

    The manager is created on first use (once, even when two jobs start together) and deleted with
    the other DeletedAtShutdown objects when the application shuts down; by then every job must have
    returned from `downloadTorrent`. Its 500 ms timer runs on the message thread, so a process that
    uses it must run a JUCE message loop: the timer asks the session for progress and wakes workers
    whose stop flag is set.

    The speed limit (DownloadRate.h), taken at once when it changes, is for the internet line:
    peers and web seeds on the local network (private and link-local addresses, LanPeers.h) are not
    counted against it; every other source, loopback included, is. Other machines on the local
    network are found by local service discovery and through the process's LAN peers (LanPeers.h),
    which every transfer connects to when it starts.

    A finished torrent goes on seeding, to the local network and this machine only, while its files
    stay where the transfer left them: the timer ends it within about 500 ms of one of them going
    (deleted, moved), and the manager's destruction ends it with the process; a copy kept elsewhere
    seeds the same way once `seedKept` names it. The session reaches
    peers, web seeds and trackers through the proxy the environment names (https_proxy,
    http_proxy, all_proxy; see needsProxy for no_proxy); a transfer that needs the proxy first
    makes sure that it can be reached (checkProxy). The session keeps libtorrent's own timeouts for
    peers, web seeds and trackers (NetworkTimeouts.h lists them). While there is no network, or
    only a metered one the user keeps from downloads (NetworkConditions.h), the session is paused
    and the transfers wait with a speed of 0; when the network comes back or the machine wakes,
    the session opens its sockets again and asks every tracker for peers anew.

    Threads: workers (one blocked in `downloadTorrent` per job), libtorrent's own threads (the alert
    handler runs in the session's alert notification) and the message thread (the timer) all use
    the table of transfers; the manager's lock serialises every access to it. */
class TorrentManager : public juce::DeletedAtShutdown, private juce::Timer
{
public:
    /** Downloads the torrent described by `torrentFile` into `saveFolder`.

        Before the transfer starts, appends to `files` the file the torrent produces for each of
        its files, in the torrent's order: `saveFolder`'s child at the file's path within the
        torrent (for a torrent of several files that path begins with the torrent's name), taken
        as plain names (a leading "~" is a name, not the home folder).

        Stores the torrent's progress (0 to 1, never lower than a value stored before by this call)
        and download rate (payload bytes per second over the last two seconds) into `progress` and
        `speed` about every 500 ms while the message loop runs. Returns when the torrent has
        finished and its data was flushed to disk, or within about 500 ms of `stopRequested` being
        set; the caller tells the two apart by the flag. Files already in the folder are checked
        and kept; the partial files of a stopped transfer stay.

        Throws std::runtime_error "TORRENT: Unsafe entry name: <path> in: <torrent>" before anything
        is written or listed when a file's path could lead outside `saveFolder` (absolute, or with
        an empty, "." or ".." component), and "TORRENT: Cannot create file: <path> (a symbolic link
        is in its place)" when a file, or a folder on the way to it, is a symbolic link (the
        session would write through it). Throws "TORRENT: " + reason when the .torrent cannot be
        loaded, when the session refuses it (for example while the same torrent is being
        downloaded by another job), or when the torrent reports an error (a file that cannot be
        written, a full disk); the torrent has left the session by then. Throws "TORRENT: Cannot
        reach the <kind> proxy <host>:<port>: <reason>" before the torrent joins the session when it
        needs a proxy that cannot be reached (checkProxy).

        Thread: a worker thread, never the message thread (the call blocks until the message
        thread's timer or libtorrent wakes it). */
    static void downloadTorrent (const juce::File& torrentFile, const juce::File& saveFolder,
                                 juce::Array<juce::File>& files, std::atomic<bool>& stopRequested,
                                 std::atomic<double>& progress, std::atomic<double>& speed);

    /** The sum of the sizes of the torrent's files; 0 when `torrentFile` cannot be read as a
        torrent. Any thread. */
    static juce::int64 getTorrentSize (const juce::File& torrentFile);

    /** True while a finished torrent with `file` among its files is still seeding. Any thread. */
    static bool isSeeding (const juce::File& file);

    /** Seeds the torrent of one file described by `torrentFile` from `file`, a copy of that file
        kept elsewhere than its transfer left it (the keep-archives folder), as a finished transfer
        seeds: to the local network and this machine only, while `file` stays. A seed of the same
        torrent from its old place ends first. The session checks `file` against the torrent before
        it offers any piece and never writes to it (no piece is requested, from peers or web
        seeds). Returns false, logging why as a warning, when the torrent cannot be loaded, is not
        of one file, or the session refuses it. Thread: a worker thread (it may wait for the old
        seed to leave the session). */
    static bool seedKept (const juce::File& torrentFile, const juce::File& file);

    /** The TCP port the session takes peer connections on (the one LAN peers name); 0 until it
        listens. Any thread. */
    static int listenPort();

    /** Hands the process's download speed limit (DownloadRate.h) to the session when there is
        one; the session reads it when it is made otherwise. Any thread. */
    static void downloadRateLimitChanged();

    /** Stops the timer, silences the alert notification and shuts the session down. */
    ~TorrentManager() override;

private:
    /** One transfer as the waiting worker and the alert handler see it. */
    struct TorrentJob
    {
        std::atomic<bool>* stopRequested = nullptr;        // set by the message thread, read by all
        std::atomic<bool> finished{ false };               // written by the alert handler
        std::atomic<double>* progress = nullptr;           // written by the alert handler
        std::atomic<double>* speed = nullptr;              // written by the alert handler and the timer
        lt::torrent_handle handle;                         // written once by the worker before it is shared
        std::string errorMessage TAVIK_GUARDED_BY (mutex); // empty while there is no error
        double highestProgress = 0.0;                      // the alert handler's alone
        std::string name;                                  // written once by the worker before it is shared
        std::vector<std::string> webSeeds;                 // written once by the worker before it is shared
        int webSeedRestorations = 0;                       // the alert handler's alone
        std::atomic<bool> webSeedsWithdrawn{ false };      // set by the alert handler, taken by the timer
        Mutex mutex;
        std::condition_variable_any wake;

        /** Payload bytes received since the torrent joined the session, sampled over time: the
            speed shown is the rate over the last `speedWindowMs`. Under `mutex`. */
        struct PayloadSample
        {
            juce::uint32 timeMs;
            std::int64_t bytes;
        };
        std::deque<PayloadSample> payloadSamples TAVIK_GUARDED_BY (mutex);

        bool isDone() const TAVIK_REQUIRES (mutex);
        void wakeWaiter() TAVIK_EXCLUDES (mutex);

        /** Records the payload received so far (the last known figure when `bytes` is negative)
            and stores the rate over the last samples into `speed`. */
        void recordPayload (std::int64_t bytes, juce::uint32 nowMs) TAVIK_EXCLUDES (mutex);
    };

    TorrentManager();

    /** The process-wide manager, created by the first call. */
    static TorrentManager& instance();

    void download (const juce::File& torrentFile, const juce::File& saveFolder, juce::Array<juce::File>& files,
                   std::atomic<bool>& stopRequested, std::atomic<double>& progress, std::atomic<double>& speed);

    /** Runs in the session's alert notification, on one of libtorrent's threads. */
    void handleAlerts();
    void timerCallback() override;
    /** Pauses the session while the network lets nothing through (NetworkConditions.h) and
        resumes it after; reopens its sockets and announces every torrent again once the network
        came back or the machine woke. Message thread. */
    void followNetwork();

    std::shared_ptr<TorrentJob> findJob (const lt::torrent_handle& handle) TAVIK_EXCLUDES (jobsLock);

    /** What the session's alert notification reaches: the manager while it lives, nothing once its
        destruction has begun. The notification holds it by shared ownership, so a call that
        libtorrent makes on its own thread while the manager goes never reaches a deleted one. */
    struct AlertGate
    {
        Mutex lock;
        TorrentManager* owner TAVIK_GUARDED_BY (lock) = nullptr;
    };
    std::shared_ptr<AlertGate> alertGate = std::make_shared<AlertGate>();

    /** True when the environment names a proxy and the torrent has a source that is not reached
        directly: only a torrent whose every tracker and web seed is on a loopback host that
        no_proxy names goes without it (the session has one proxy for all its connections). */
    bool needsProxy (const lt::torrent_info& info) const;
    /** Throws "TORRENT: Cannot reach the <kind> proxy <host>:<port>: <reason>" when no TCP
        connection to the proxy can be made in five attempts a second apart, each within the
        connect timeout (NetworkTimeouts.h), logging a warning for each failed one. Returns early
        when `stopRequested` is set. Worker thread. */
    void checkProxy (const std::atomic<bool>& stopRequested) const;
    /** Counts a transfer that needs the proxy in or out; the session uses the proxy while the
        count is above zero. */
    void holdProxy() TAVIK_EXCLUDES (jobsLock);
    void releaseProxy() TAVIK_EXCLUDES (jobsLock);
    /** Under the table's lock, so that the session's proxy settings follow the count in order. */
    void applyProxy (bool use) TAVIK_REQUIRES (jobsLock);

    /** A finished torrent that seeds to the local network while its files are there. */
    struct Seed
    {
        lt::info_hash_t hashes;
        juce::Array<juce::File> files;
    };

    bool seedFrom (const juce::File& torrentFile, const juce::File& file);

    /** Turns the finished torrent of `handle` into a seed for the local network. Worker thread. */
    void keepSeeding (const lt::torrent_handle& handle, const lt::info_hash_t& hashes,
                      const juce::Array<juce::File>& files);
    /** Ends the seed of the same torrent, if there is one, and waits until it has left the session
        (a torrent is in the session once). Worker thread. */
    void endSeedingOf (const lt::info_hash_t& hashes);
    /** The seeds one of whose files is gone, taken out of `seeds`. */
    std::vector<lt::torrent_handle> takeSeedsWithFilesGone() TAVIK_REQUIRES (jobsLock);
    /** Connects a torrent that has just started to the process's LAN peers. Worker thread. */
    void connectLanPeers (const lt::torrent_handle& handle) const;

    std::shared_ptr<lt::session> session;
    std::map<lt::torrent_handle, std::shared_ptr<TorrentJob>> torrentJobs TAVIK_GUARDED_BY (jobsLock);
    std::map<lt::torrent_handle, Seed> seeds TAVIK_GUARDED_BY (jobsLock);
    Mutex jobsLock;

    bool sessionHeld = false;          // message thread: the session is paused for the network
    juce::uint64 seenGeneration = 0;   // message thread: the network's count last acted on
    ProxyEnvironment proxyEnvironment; // read once, when the session is made
    int transfersNeedingProxy TAVIK_GUARDED_BY (jobsLock) = 0;

    JUCE_DECLARE_NON_COPYABLE (TorrentManager)
};
} // namespace varno::transfer
