#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <curl/curl.h>
#include <string>

namespace varno::transfer
{
/** Blocking HTTP(S) operations over libcurl's easy interface, called on a job's worker thread.

    Every operation makes attempts, each with a fresh transfer handle that is released exactly once,
    until one succeeds: `maxAttempts` a second apart for an answer that is an error, and for a failed
    connection (an outage of the server, the proxy or the link) as many as fit in the retry window,
    with growing pauses (NetworkTimeouts.h). While the network is away, or is metered and the user
    keeps downloads from it, no attempt is made and none is spent (NetworkConditions.h); a download
    under way then stops receiving, and goes on with a new connection and a byte range for the rest
    once the network is back, and after the machine woke from sleep. Certificates and host names are verified against
    the system's CA store, or against the bundle named by the SSL_CERT_FILE environment variable.
    Every attempt keeps to the process's timeouts (NetworkTimeouts.h), and every operation watches
    its stop flag, between attempts and during one (libcurl asks about once a second while it
    waits): a server that accepts the connection and never answers ends in a timeout or a stop,
    never in a wait for ever.
    Failures are thrown as std::runtime_error whose text begins "CURL: ": the library's description
    of the last result, followed by ": " and the HTTP status when the server answered with an error
    status, or ": " and what ran out for a timeout ("CURL: Timeout was reached: Operation too
    slow. Less than 1 bytes/sec transferred the last 60 seconds"). Nothing is logged except, when
    `httpLogging` is on, the library's own text and the request and response headers (at info level
    on the default logger), with the user information of addresses and the credentials of
    authorisation headers hidden (UserInformation.h). */

constexpr int maxAttempts = 5;

/** The public DNS resolvers asked before the system's resolver (primary and secondary of five
    services). Only used by libcurl builds with their own resolver; others ignore the list. */
extern const std::string publicDnsServers;

/** Downloads `url` into `destination`, appending to what the file already holds: an existing file
    is taken as the start of the download and only the rest is asked for (an HTTP byte range).
    Writes progress (0 to 1, of the whole file) and speed (bytes per second of the current attempt)
    as it goes. Returns normally when the file is complete or when `stopRequested` was seen (the
    caller tells the two apart by the flag); the partial file is kept in every case.
    Each attempt receives at most the process's download speed limit (DownloadRate.h) as it
    stands when the attempt starts; proxies named by the usual environment variables (http_proxy,
    https_proxy, all_proxy, no_proxy) are used as libcurl reads them.
    A server that ignores the byte range restarts the file from its beginning; a server that
    answers that the range starts at the end of its file (HTTP 416 with the file's length) finishes
    the download.
    Throws "CURL: Cannot create file: <path>" when the destination cannot be opened (a symbolic
    link in its place is never followed: see DestinationFile),
    "CURL: Cannot create handle", or the failure text of the last failed attempt.
    Runs entirely on the calling thread; `stopRequested` may be set from any thread. */
void downloadToFile (const juce::URL& url, const juce::File& destination, std::atomic<bool>& stopRequested,
                     std::atomic<double>& progress, std::atomic<double>& speed, bool httpLogging);

/** The length the server announces for `url` in answer to a header-only request (following
    redirects), or -1 when it announces none or when `stopRequested` was seen (the caller tells the
    two apart by the flag). Throws the failure text of the last failed attempt, or "CURL: Cannot
    create handle". Runs on the calling thread, never to be the message thread. */
juce::int64 getContentLength (const juce::URL& url, const std::atomic<bool>& stopRequested, bool httpLogging);

/** True when one of at most five header-only requests for `url`, a second apart, succeeded (an
    HTTP status below 400; an outage is not waited out); false when they all failed or
    `stopRequested` was seen. Throws only "CURL: Cannot create
    handle". Runs on the calling thread, never to be the message thread. */
bool isUrlReachable (const juce::URL& url, const std::atomic<bool>& stopRequested, bool httpLogging);

/** The file's whole length that the value of a "Content-Range" answer header announces: the number
    after its last "/" (1234 in "bytes 0-99/1234", as in the answer to a range past the end, whose
    range is an asterisk); -1 when it announces none or is no such value. Any thread. */
juce::int64 completeLengthOfContentRange (const juce::String& value);

/** The file a download writes into, opened for appending without following a symbolic link: a
    link planted where a partial download is expected is refused, never written through. Used only
    on the downloading thread. */
class DestinationFile
{
public:
    /** Opens `file`, creating it when missing. The file is its owner's alone (mode 0600; a file
        left by an earlier version loses the rights of group and others): a partial download may
        come from the user's signed-in account. Throws "CURL: Cannot create file: <path>" when it
        cannot be opened or is no plain file, with " (a symbolic link is in its place)" added when a
        link stands there. */
    explicit DestinationFile (const juce::File& file);
    ~DestinationFile();
    DestinationFile (const DestinationFile&) = delete;
    DestinationFile& operator= (const DestinationFile&) = delete;

    /** The bytes the file holds now. */
    juce::int64 size() const;
    /** Appends `size` bytes; false when they could not all be written. */
    bool append (const char* data, size_t size);
    /** Empties the file, so that the next bytes start it again; false when that failed. */
    bool restart();

private:
    int descriptor = -1;
};

/** What the download callbacks of one attempt work with. Lives on the stack of downloadToFile and
    is filled anew for every attempt; used only on the downloading thread. */
struct DownloadContext
{
    std::atomic<bool>* stopRequested = nullptr;
    std::atomic<double>* progress = nullptr;
    std::atomic<double>* speed = nullptr;
    juce::int64 resumeOffset = 0; ///< bytes already in the file when the attempt started
    DestinationFile* output = nullptr;
    CURL* handle = nullptr;
    bool bodyStarted = false;         ///< the first body bytes of this attempt were seen
    bool restartFromZero = false;     ///< the server ignored the range: the file was started again
    juce::int64 rateLimit = 0;        ///< bytes per second this attempt keeps to; 0 for no limit
    juce::int64 bytesThisAttempt = 0; ///< body bytes written by this attempt
    juce::int64 announcedLength = -1; ///< the body's length as the answer announced it; -1 when unknown
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

/** libcurl's write callback for downloads: appends the received bytes to the context's stream and
    updates progress and speed from its own count of them (the answer's length is asked for once,
    with its first body bytes). With a rate limit it then waits until the attempt's bytes are no
    more than the limit allows for the time since it started (a stop ends the wait). Answers 0
    (abort) when the stop flag is set or the write fails. */
size_t curlWriteCallback (char* data, size_t size, size_t count, void* context);

/** libcurl's debug callback: logs informational text and header lines, trailing line breaks
    removed, as "CURLINFO_TEXT: ", "CURLINFO_HEADER_IN: " and "CURLINFO_HEADER_OUT: ". User names,
    passwords and the credentials of "Authorization" and "Proxy-Authorization" headers are
    replaced by "<hidden>" (loggedDebugText). */
int curlDebugCallback (CURL* handle, curl_infotype type, char* data, size_t size, void* userData);

/** One piece of libcurl's debug text or one header line as the debug callback logs it: the user
    information of addresses hidden, also in the library's own phrases that quote a proxy variable
    ("Uses proxy env variable https_proxy == 'ann:secret@proxy:3128'") or a user name ("Proxy auth
    using Basic with user 'ann'"), and the credentials of an "Authorization" or
    "Proxy-Authorization" header line. */
std::string loggedDebugText (const std::string& text);
} // namespace varno::transfer
