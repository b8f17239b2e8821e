#include "transfer/HttpDownloader.h"

#include "transfer/DownloadRate.h"
#include "transfer/NetworkConditions.h"
#include "transfer/NetworkTimeouts.h"
#include "transfer/UserAgent.h"
#include "transfer/UserInformation.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace varno::transfer
{
const std::string publicDnsServers = std::string ("8.8.8.8,8.8.4.4") + ",1.1.1.1,1.0.0.1"
                                     + ",208.67.222.222,208.67.220.220" + ",9.9.9.9,149.112.112.112"
                                     + ",8.26.56.26,8.20.247.20";

namespace
{
// Large receive blocks keep a fast download from being bound by the number of reads and callbacks.
constexpr long receiveBufferSize = 256 * 1024;
constexpr auto pauseBetweenAttempts = std::chrono::seconds (1);

// Neither success nor a resolver failure, so that the first attempt is made with the public resolvers.
constexpr auto noAttemptYet = static_cast<CURLcode> (102);

struct HandleDeleter
{
    void operator() (CURL* handle) const { curl_easy_cleanup (handle); }
};
using Handle = std::unique_ptr<CURL, HandleDeleter>;

Handle createHandle()
{
    Handle handle (curl_easy_init());
    if (handle == nullptr)
        throw std::runtime_error ("CURL: Cannot create handle");
    return handle;
}

/** What ends an attempt early besides its own failure: the stop flag, and the network going away
    or coming back (a wake from sleep too), after which its connection may be dead. */
struct AttemptWatch
{
    const std::atomic<bool>* stopRequested = nullptr;
    juce::uint64 generation = networkGeneration(); ///< the network's count when the attempt began
    bool networkChanged = false;                   ///< the attempt was ended for a change of the network

    bool sawNetworkChange() const { return networkChanged || networkGeneration() != generation; }
};

// Lets a stop or a change of the network end an attempt even while the server sends nothing:
// libcurl asks at least about once a second, and with every block it receives.
int watchCallback (void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto& watch = *static_cast<AttemptWatch*> (data);
    if (watch.stopRequested->load())
        return 1;
    if (currentWait() != NetworkWait::none || networkGeneration() != watch.generation)
    {
        watch.networkChanged = true;
        return 1;
    }
    return 0;
}

/** One attempt's transfer handle with the library's description of its failure (the handle writes
    into it, so it outlives the handle). */
struct Attempt
{
    std::array<char, CURL_ERROR_SIZE> error{};
    AttemptWatch watch;
    Handle handle = createHandle();
};

/** A failure of the way to the server rather than an answer of it: the server, the proxy or the
    link may be back soon. */
bool isOutage (CURLcode code, CURL* handle)
{
    switch (code)
    {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return true;
        case CURLE_HTTP_RETURNED_ERROR:
        {
            // A gateway or proxy that cannot reach the server, or a server out of service for now.
            long status = 0;
            curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &status);
            return status == 502 || status == 503 || status == 504;
        }
        default: return false;
    }
}

/** Whether a failed attempt is followed by another, and the pause before it (NetworkTimeouts.h).
    Failures while the network was away, or across its coming back, are not counted. */
class Retries
{
public:
    enum class Outages
    {
        waitedOut, ///< outages are tried again for the retry window
        counted    ///< outages count as any failure: five attempts a second apart
    };

    explicit Retries (Outages outages) : outages (outages) {}

    /** After a failed attempt: true when another follows. */
    bool another (bool outage)
    {
        const auto now = std::chrono::steady_clock::now();
        ++failures;
        lastWasOutage = outage && outages == Outages::waitedOut;
        if (! lastWasOutage)
            return failures < maxAttempts;
        if (! inOutage)
        {
            inOutage = true;
            firstOutage = lastStart;
        }
        return failures < maxAttempts || now - firstOutage < std::chrono::seconds (timeouts.retryWindowSeconds);
    }

    /** An attempt begins. */
    void starting() { lastStart = std::chrono::steady_clock::now(); }

    /** The attempt received data, or the network came back: the count starts again. */
    void startAgain()
    {
        failures = 0;
        outagePauses = 0;
        inOutage = false;
    }

    /** The pause before the next attempt: a second, or for an outage one that doubles each time.
        Ends early when the stop flag is set or the network comes back. */
    void pause (const std::atomic<bool>& stopRequested)
    {
        auto length = std::chrono::milliseconds (pauseBetweenAttempts);
        if (lastWasOutage)
        {
            auto ms = static_cast<juce::int64> (timeouts.firstRetryPauseMs) << std::min (outagePauses, 20);
            length = std::chrono::milliseconds (std::min<juce::int64> (ms, timeouts.longestRetryPauseMs));
            ++outagePauses;
        }
        const auto generation = networkGeneration();
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end)
        {
            if (stopRequested.load() || networkGeneration() != generation)
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

private:
    const Outages outages;
    const NetworkTimeouts timeouts = networkTimeouts();
    int failures = 0;
    int outagePauses = 0;
    bool lastWasOutage = false;
    std::chrono::steady_clock::time_point lastStart = std::chrono::steady_clock::now();
    bool inOutage = false; ///< failed connections since the last start of the count
    std::chrono::steady_clock::time_point firstOutage = lastStart; ///< when the first of them began
};

void setCommonOptions (Attempt& attempt, const std::string& link, const std::atomic<bool>& stopRequested,
                       bool httpLogging, CURLcode previousResult)
{
    auto* handle = attempt.handle.get();
    curl_easy_setopt (handle, CURLOPT_FOLLOWLOCATION, 1L);
    if (httpLogging)
    {
        curl_easy_setopt (handle, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt (handle, CURLOPT_DEBUGFUNCTION, curlDebugCallback);
    }
    curl_easy_setopt (handle, CURLOPT_URL, link.c_str());
    curl_easy_setopt (handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* bundle = std::getenv ("SSL_CERT_FILE"); bundle != nullptr && *bundle != 0)
        curl_easy_setopt (handle, CURLOPT_CAINFO, bundle);

    // After a failed name lookup with the public resolvers, the next attempt uses the system's.
    // Setting the list fails on builds without their own resolver; that is fine.
    if (previousResult != CURLE_COULDNT_RESOLVE_HOST)
        curl_easy_setopt (handle, CURLOPT_DNS_SERVERS, publicDnsServers.c_str());

    const auto timeouts = networkTimeouts();
    curl_easy_setopt (handle, CURLOPT_CONNECTTIMEOUT, static_cast<long> (timeouts.connectSeconds));
    curl_easy_setopt (handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long> (timeouts.lowSpeedBytesPerSecond));
    curl_easy_setopt (handle, CURLOPT_LOW_SPEED_TIME, static_cast<long> (timeouts.stallSeconds));
    curl_easy_setopt (handle, CURLOPT_ERRORBUFFER, attempt.error.data());
    curl_easy_setopt (handle, CURLOPT_NOPROGRESS, 0L);
    attempt.watch.stopRequested = &stopRequested;
    curl_easy_setopt (handle, CURLOPT_XFERINFOFUNCTION, watchCallback);
    curl_easy_setopt (handle, CURLOPT_XFERINFODATA, &attempt.watch);
}

std::string failureText (const Attempt& attempt, CURLcode code)
{
    std::string text = curl_easy_strerror (code);
    long status = 0;
    if (code == CURLE_HTTP_RETURNED_ERROR
        && curl_easy_getinfo (attempt.handle.get(), CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
        text += ": " + std::to_string (status);
    // Which wait ran out: the connection's, or the one for data.
    if (code == CURLE_OPERATION_TIMEDOUT && attempt.error[0] != 0)
        text += ": " + hideUserInformation (attempt.error.data());
    return "CURL: " + text;
}

long responseStatus (CURL* handle)
{
    long status = 0;
    curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// The whole length in a "Content-Range: bytes */LENGTH" answer, -1 when absent or unknown.
juce::int64 completeLengthFromContentRange (CURL* handle)
{
    curl_header* header = nullptr;
    if (curl_easy_header (handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK)
        return -1;
    return completeLengthOfContentRange (juce::String (header->value));
}

size_t discardBody (char*, size_t size, size_t count, void*)
{
    return size * count;
}

// One header-only request per attempt, until one succeeds or the stop flag is set; answers the last
// attempt's result (CURLE_ABORTED_BY_CALLBACK after a stop). Leaves `last` holding the last
// attempt so that its answer can be read. No attempt is made while the network is away.
CURLcode headerOnlyRequest (const juce::URL& url, const std::atomic<bool>& stopRequested, bool httpLogging,
                            Retries::Outages outages, std::unique_ptr<Attempt>& last)
{
    const auto link = url.toString (true).toStdString();
    CURLcode result = noAttemptYet;
    Retries retries (outages);
    for (;;)
    {
        last.reset();
        if (! waitForNetwork (stopRequested))
            return CURLE_ABORTED_BY_CALLBACK;
        auto current = std::make_unique<Attempt>();
        auto* handle = current->handle.get();
        setCommonOptions (*current, link, stopRequested, httpLogging, result);
        curl_easy_setopt (handle, CURLOPT_HEADER, 1L);
        curl_easy_setopt (handle, CURLOPT_NOBODY, 1L);
        curl_easy_setopt (handle, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt (handle, CURLOPT_WRITEFUNCTION, discardBody);
        retries.starting();
        result = curl_easy_perform (handle);
        last = std::move (current);
        if (result == CURLE_OK || stopRequested.load())
            break;
        if (last->watch.sawNetworkChange())
        {
            retries.startAgain();
            continue;
        }
        if (! retries.another (isOutage (result, handle)))
            break;
        last.reset();
        retries.pause (stopRequested);
    }
    return stopRequested.load() && result != CURLE_OK ? CURLE_ABORTED_BY_CALLBACK : result;
}
} // namespace

juce::int64 completeLengthOfContentRange (const juce::String& value)
{
    const auto digits = value.fromLastOccurrenceOf ("/", false, false).trim();
    if (digits.isEmpty() || ! digits.containsOnly ("0123456789"))
        return -1;
    // A length past the int64 range is no length a file here can have.
    juce::int64 length = 0;
    for (auto digit = digits.getCharPointer(); ! digit.isEmpty(); ++digit)
        if (__builtin_mul_overflow (length, 10, &length) || __builtin_add_overflow (length, *digit - '0', &length))
            return -1;
    return length;
}

size_t curlWriteCallback (char* data, size_t size, size_t count, void* userData)
{
    auto& context = *static_cast<DownloadContext*> (userData);
    if (context.stopRequested->load())
        return 0;

    // A whole file sent in answer to a byte range replaces the partial file, never extends it.
    // The answer's headers are all in by now: what they say is asked for once, not at every block.
    if (! context.bodyStarted)
    {
        context.bodyStarted = true;
        if (context.resumeOffset > 0 && responseStatus (context.handle) == 200)
        {
            if (! context.output->restart())
                return 0;
            context.resumeOffset = 0;
            context.restartFromZero = true;
        }
        curl_off_t announced = -1;
        if (curl_easy_getinfo (context.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK)
            context.announcedLength = static_cast<juce::int64> (announced);
    }

    const auto bytes = size * count;
    if (! context.output->append (data, bytes))
        return 0;
    context.bytesThisAttempt += static_cast<juce::int64> (bytes);

    // The attempt's average rate, as the library reckons it: the body bytes over the time since
    // the attempt began.
    const auto now = std::chrono::steady_clock::now();
    const auto seconds = std::chrono::duration<double> (now - context.started).count();
    if (seconds > 0.0)
        context.speed->store (static_cast<double> (context.bytesThisAttempt) / seconds);

    // Without an announced length the fraction is unknown; it stays at 0 until the file is done.
    double fraction = 0.0;
    if (context.announcedLength >= 0)
        fraction = static_cast<double> (context.bytesThisAttempt + context.resumeOffset)
                   / static_cast<double> (context.announcedLength + context.resumeOffset);
    context.progress->store (std::clamp (fraction, 0.0, 1.0));

    if (context.rateLimit > 0)
    {
        const auto due =
            context.started + std::chrono::microseconds (context.bytesThisAttempt * 1000000 / context.rateLimit);
        while (std::chrono::steady_clock::now() < due)
        {
            if (context.stopRequested->load())
                return 0;
            std::this_thread::sleep_for (std::min<std::chrono::steady_clock::duration> (
                due - std::chrono::steady_clock::now(), std::chrono::milliseconds (20)));
        }
    }
    return count;
}

namespace
{
bool startsWithIgnoringCase (const std::string& text, const std::string& start)
{
    return text.size() >= start.size()
           && std::equal (start.begin(), start.end(), text.begin(),
                          [] (char a, char b)
                          { return std::tolower ((unsigned char) a) == std::tolower ((unsigned char) b); });
}

// `text` with what stands between `opening` and the next `closing` quote passed through `hide`.
std::string hideQuoted (std::string text, const std::string& opening,
                        const std::function<std::string (const std::string&)>& hide)
{
    const auto start = text.find (opening);
    if (start == std::string::npos)
        return text;
    const auto from = start + opening.size();
    const auto end = text.find ('\'', from);
    const auto length = (end == std::string::npos ? text.size() : end) - from;
    return text.replace (from, length, hide (text.substr (from, length)));
}
} // namespace

std::string loggedDebugText (const std::string& text)
{
    // The request's headers come as one piece, a line each.
    if (const auto lineEnd = text.find ('\n'); lineEnd != std::string::npos)
        return loggedDebugText (text.substr (0, lineEnd)) + "\n" + loggedDebugText (text.substr (lineEnd + 1));

    // An authorisation header shows its scheme ("Basic", "Bearer") and nothing of the credentials.
    for (const std::string name : { "Authorization:", "Proxy-Authorization:" })
    {
        if (! startsWithIgnoringCase (text, name))
            continue;
        const auto value = text.find_first_not_of (" \t", name.size());
        if (value == std::string::npos)
            return text;
        const auto scheme = text.find (' ', value);
        const auto lineBreak = text.back() == '\r' ? "\r" : "";
        return text.substr (0, scheme == std::string::npos ? value : scheme + 1) + hiddenUserInformation + lineBreak;
    }

    // libcurl quotes a proxy variable as it stands, with or without its scheme, and names the
    // user it logs in as.
    auto hidden = hideQuoted (text, " == '", addressWithoutUserInformation);
    hidden =
        hideQuoted (hidden, " with user '", [] (const std::string&) { return std::string (hiddenUserInformation); });
    return hideUserInformation (hidden);
}

int curlDebugCallback (CURL*, curl_infotype type, char* data, size_t size, void*)
{
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;

    const auto text = loggedDebugText (
        juce::String::fromUTF8 (data, static_cast<int> (size)).trimCharactersAtEnd ("\r\n").toStdString());
    if (type == CURLINFO_TEXT)
        spdlog::info ("CURLINFO_TEXT: {}", text);
    else if (type == CURLINFO_HEADER_IN)
        spdlog::info ("CURLINFO_HEADER_IN: {}", text);
    else
        spdlog::info ("CURLINFO_HEADER_OUT: {}", text);
    return 0;
}

void downloadToFile (const juce::URL& url, const juce::File& destination, std::atomic<bool>& stopRequested,
                     std::atomic<double>& progress, std::atomic<double>& speed, bool httpLogging)
{
    DestinationFile output (destination);

    const auto link = url.toString (true).toStdString();
    const auto agent = userAgent().toStdString();
    CURLcode result = noAttemptYet;
    std::string failure;

    Retries retries (Retries::Outages::waitedOut);
    for (;;)
    {
        // While there is no network (or only a metered one the user keeps from downloads) the
        // download waits, spending none of its attempts.
        if (currentWait() != NetworkWait::none)
            speed.store (0.0);
        if (! waitForNetwork (stopRequested))
            break;

        Attempt current;
        auto* handle = current.handle.get();
        DownloadContext context;
        context.stopRequested = &stopRequested;
        context.progress = &progress;
        context.speed = &speed;
        context.output = &output;
        context.handle = handle;

        setCommonOptions (current, link, stopRequested, httpLogging, result);
        curl_easy_setopt (handle, CURLOPT_USERAGENT, agent.c_str());
        curl_easy_setopt (handle, CURLOPT_WRITEFUNCTION, curlWriteCallback);
        curl_easy_setopt (handle, CURLOPT_WRITEDATA, &context);
        curl_easy_setopt (handle, CURLOPT_HEADER, 0L);
        curl_easy_setopt (handle, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt (handle, CURLOPT_BUFFERSIZE, receiveBufferSize);
        // The user's speed limit as it stands when the attempt starts. libcurl keeps to it only
        // on average between its reads, each of which may take what the socket holds many times
        // over, so the write callback paces the bytes as well, in small blocks.
        if (const auto limit = downloadRateLimit(); limit > 0)
        {
            context.rateLimit = limit;
            curl_easy_setopt (handle, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t> (limit));
            const auto block = std::clamp<juce::int64> (limit / 64, 1024, receiveBufferSize);
            curl_easy_setopt (handle, CURLOPT_BUFFERSIZE, static_cast<long> (block));
        }

        if (const auto existing = output.size(); existing > 0)
        {
            context.resumeOffset = existing;
            curl_easy_setopt (handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t> (context.resumeOffset));
        }

        retries.starting();
        result = curl_easy_perform (handle);
        curl_off_t bytesPerSecond = 0;
        if (context.bodyStarted && curl_easy_getinfo (handle, CURLINFO_SPEED_DOWNLOAD_T, &bytesPerSecond) == CURLE_OK)
            speed.store (static_cast<double> (bytesPerSecond)); // the attempt's final average
        failure = failureText (current, result);

        bool restart = false;
        if ((result == CURLE_OK || result == CURLE_HTTP_RETURNED_ERROR) && context.resumeOffset > 0
            && responseStatus (handle) == 416)
        {
            // The range starts at or beyond the server's end of file: the file is complete when its
            // length is the server's; otherwise it is not a part of this file and starts again.
            if (completeLengthFromContentRange (handle) == context.resumeOffset)
            {
                result = CURLE_OK;
            }
            else
            {
                result = CURLE_HTTP_RETURNED_ERROR;
                failure = "CURL: " + std::string (curl_easy_strerror (result)) + ": 416";
                restart = true;
            }
        }
        else if (result == CURLE_RANGE_ERROR && context.resumeOffset > 0)
        {
            // The server cannot send a part of the file: ask for all of it.
            restart = true;
        }

        if (restart && ! output.restart())
            throw std::runtime_error ("CURL: Cannot create file: " + destination.getFullPathName().toStdString());

        if (result == CURLE_OK || stopRequested.load())
            break;
        if (current.watch.sawNetworkChange())
        {
            // The network went away or came back (or the machine slept): the connection may be
            // dead. The next attempt asks for the rest of the file.
            speed.store (0.0);
            retries.startAgain();
            continue;
        }
        if (context.bytesThisAttempt > 0)
            retries.startAgain();
        if (! retries.another (! restart && isOutage (result, handle)))
            break;
        if (! restart)
        {
            current.handle.reset();
            retries.pause (stopRequested);
        }
    }

    if (result == CURLE_OK || stopRequested.load())
    {
        if (result == CURLE_OK)
            progress.store (1.0);
        return;
    }
    throw std::runtime_error (failure);
}

juce::int64 getContentLength (const juce::URL& url, const std::atomic<bool>& stopRequested, bool httpLogging)
{
    std::unique_ptr<Attempt> last;
    const auto result = headerOnlyRequest (url, stopRequested, httpLogging, Retries::Outages::waitedOut, last);
    if (result == CURLE_ABORTED_BY_CALLBACK)
        return -1;
    if (result != CURLE_OK)
        throw std::runtime_error (failureText (*last, result));

    curl_off_t length = -1;
    const auto query = curl_easy_getinfo (last->handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (query != CURLE_OK)
        throw std::runtime_error (failureText (*last, query));
    return static_cast<juce::int64> (length);
}

bool isUrlReachable (const juce::URL& url, const std::atomic<bool>& stopRequested, bool httpLogging)
{
    std::unique_ptr<Attempt> last;
    // Whether a link answers now: an outage is not waited out.
    return headerOnlyRequest (url, stopRequested, httpLogging, Retries::Outages::counted, last) == CURLE_OK;
}
} // namespace varno::transfer
