#pragma once

namespace varno::transfer
{
/** How long an HTTP(S) request (a download, a size query, a reachability test, the fetch of a
    .torrent or a patch) waits for a server before the attempt fails, so that a server that accepts
    the connection and never answers, or stops sending half-way, cannot hold a job for ever.

    An attempt fails with "Timeout was reached" when the connection (TLS handshake included) is not
    made within `connectSeconds`, or when fewer than `lowSpeedBytesPerSecond` bytes a second arrive
    for `stallSeconds` on end, answer headers included. Such a failure counts like any other: the
    next of the five attempts follows a second later. A stop is seen within about a second, however
    long the timeouts.

    The BitTorrent session keeps libtorrent's own timeouts, which it applies to every connection:
    15 s to connect to a peer, 10 s for a peer's handshake, 120 s of silence from a connected peer,
    20 s for a web seed to answer, 10 s for a tracker to answer (30 s in all). */
struct NetworkTimeouts
{
    int connectSeconds = 30;
    int stallSeconds = 60;
    int lowSpeedBytesPerSecond = 1;
};

/** The timeouts of this process, taken by each request when it starts. Values below 1 are taken
    as 1. Any thread. */
void setNetworkTimeouts (const NetworkTimeouts& timeouts);
NetworkTimeouts networkTimeouts();
} // namespace varno::transfer
