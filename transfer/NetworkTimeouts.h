#pragma once

namespace varno::transfer
{
/** How long an HTTP(S) request (a download, a size query, a reachability test, the fetch of a
    .torrent or a patch) waits for a server before the attempt fails, so that a server that accepts
    the connection and never answers, or stops sending half-way, cannot hold a job for ever.

    An attempt fails with "Timeout was reached" when the connection (TLS handshake included) is not
    made within `connectSeconds`, or when fewer than `lowSpeedBytesPerSecond` bytes a second arrive
    for `stallSeconds` on end, answer headers included. A stop is seen within about a second,
    however long the timeouts.

    A failure of the connection while the network is up (no connection, a timeout, a connection
    cut, a name that does not resolve, a proxy or gateway answering 502, 503 or 504) is tried again
    after a pause that doubles from `firstRetryPauseMs` up to `longestRetryPauseMs`, until at least
    five attempts have failed and the failures have lasted `retryWindowSeconds` in all: an outage
    of the server or the proxy shorter than that never ends a download. An attempt that received
    data starts the count again. Other failures (an HTTP error status such as 404) end the request
    after five attempts a second apart. While there is no network at all (NetworkConditions.h) no
    attempt is made and none is spent.

    The BitTorrent session keeps libtorrent's own timeouts, which it applies to every connection:
    15 s to connect to a peer, 10 s for a peer's handshake, 120 s of silence from a connected peer,
    20 s for a web seed to answer, 10 s for a tracker to answer (30 s in all). */
struct NetworkTimeouts
{
    int connectSeconds = 30;
    int stallSeconds = 60;
    int lowSpeedBytesPerSecond = 1;
    int retryWindowSeconds = 120;
    int firstRetryPauseMs = 1000;
    int longestRetryPauseMs = 15000;
};

/** The timeouts of this process, taken by each request when it starts. Values below 1 are taken
    as 1. Any thread. */
void setNetworkTimeouts (const NetworkTimeouts& timeouts);
NetworkTimeouts networkTimeouts();
} // namespace varno::transfer
