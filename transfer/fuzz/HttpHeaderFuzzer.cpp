// libFuzzer target: the bytes a server answers an HTTP request with, read by libcurl and the
// download's own callbacks as the client reads them. The first byte chooses the request: a
// header-only request (isUrlReachable, getContentLength) or a download resumed from 0, 1 or 4096
// bytes already in its file (downloadToFile: the answer's status, length and Content-Range, the
// restart when a whole file answers a byte range). The rest is the server's answer, sent over a
// loopback connection the target made; libcurl's header lines reach the log callback.
// The readers may refuse an answer; the partial file must hold exactly what was written into it,
// the progress must stay between 0 and 1, and a Content-Range length must be the number the
// header wrote or -1. Built and run by tools/fuzz.sh.

#include "transfer/DownloadRate.h"
#include "transfer/HttpDownloader.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace varno::transfer;

// Downloads without a speed limit; the process's limit is shared with the BitTorrent session,
// which this target leaves out.
juce::int64 varno::transfer::downloadRateLimit()
{
    return 0;
}

namespace
{
void require (bool condition)
{
    if (! condition)
        std::abort();
}

/** A loopback listener, made once; each answer gets a connection of its own. */
struct Loopback
{
    int listener = -1;
    sockaddr_in address{};

    Loopback()
    {
        listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        require (listener >= 0 && ::bind (listener, (sockaddr*) &address, sizeof (address)) == 0
                 && ::listen (listener, 4) == 0 && ::getsockname (listener, (sockaddr*) &address, &length) == 0);
    }
};

/** One answer: the client's end is handed to libcurl when it connects, the server's end holds the
    answer, written before libcurl asks, and its end of sending. */
struct Exchange
{
    const uint8_t* answer = nullptr;
    size_t answerSize = 0;
    int server = -1;
    bool connected = false;

    ~Exchange()
    {
        if (server >= 0)
            ::close (server);
    }
};

curl_socket_t openConnection (void* context, curlsocktype, curl_sockaddr*)
{
    static Loopback loopback;
    auto& exchange = *static_cast<Exchange*> (context);
    // A redirection would be a second connection: there is no second server.
    if (exchange.connected)
        return CURL_SOCKET_BAD;
    exchange.connected = true;

    const int client = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client < 0)
        return CURL_SOCKET_BAD;
    if (::connect (client, (const sockaddr*) &loopback.address, sizeof (loopback.address)) != 0
        || (exchange.server = ::accept4 (loopback.listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) < 0)
    {
        ::close (client);
        return CURL_SOCKET_BAD;
    }

    // What does not fit into the connection's buffers at once is left out.
    size_t sent = 0;
    while (sent < exchange.answerSize)
    {
        const auto n = ::send (exchange.server, exchange.answer + sent, exchange.answerSize - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += (size_t) n;
    }
    ::shutdown (exchange.server, SHUT_WR);
    return client;
}

int alreadyConnected (void*, curl_socket_t, curlsocktype)
{
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

struct HandleDeleter
{
    void operator() (CURL* handle) const { curl_easy_cleanup (handle); }
};

std::unique_ptr<CURL, HandleDeleter> handleFor (Exchange& exchange)
{
    std::unique_ptr<CURL, HandleDeleter> handle (curl_easy_init());
    require (handle != nullptr);
    auto* h = handle.get();
    curl_easy_setopt (h, CURLOPT_URL, "http://127.0.0.1/bank.rar");
    curl_easy_setopt (h, CURLOPT_OPENSOCKETFUNCTION, openConnection);
    curl_easy_setopt (h, CURLOPT_OPENSOCKETDATA, &exchange);
    curl_easy_setopt (h, CURLOPT_SOCKOPTFUNCTION, alreadyConnected);
    curl_easy_setopt (h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt (h, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt (h, CURLOPT_DEBUGFUNCTION, curlDebugCallback);
    curl_easy_setopt (h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt (h, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt (h, CURLOPT_PROXY, "");
    return handle;
}

/** The header-only request of isUrlReachable and getContentLength. */
void headerOnly (Exchange& exchange)
{
    auto handle = handleFor (exchange);
    curl_easy_setopt (handle.get(), CURLOPT_HEADER, 1L);
    curl_easy_setopt (handle.get(), CURLOPT_NOBODY, 1L);
    if (curl_easy_perform (handle.get()) == CURLE_OK)
    {
        curl_off_t length = -1;
        curl_easy_getinfo (handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    }
}

const juce::File& scratchFile()
{
    static const juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("http-fuzz-" + juce::String ((int) getpid()) + ".part");
    return file;
}

/** One attempt of downloadToFile, its file already holding `resumeOffset` bytes. */
void download (Exchange& exchange, juce::int64 resumeOffset)
{
    const auto& file = scratchFile();
    require (file.replaceWithData (std::string ((size_t) resumeOffset, 'p').data(), (size_t) resumeOffset));
    DestinationFile output (file);
    std::atomic<bool> stop{ false };
    std::atomic<double> progress{ 0.0 }, speed{ 0.0 };

    auto handle = handleFor (exchange);
    DownloadContext context;
    context.stopRequested = &stop;
    context.progress = &progress;
    context.speed = &speed;
    context.output = &output;
    context.handle = handle.get();
    context.resumeOffset = resumeOffset;
    curl_easy_setopt (handle.get(), CURLOPT_WRITEFUNCTION, curlWriteCallback);
    curl_easy_setopt (handle.get(), CURLOPT_WRITEDATA, &context);
    if (resumeOffset > 0)
        curl_easy_setopt (handle.get(), CURLOPT_RESUME_FROM_LARGE, (curl_off_t) resumeOffset);

    const auto result = curl_easy_perform (handle.get());
    require (output.size() == context.resumeOffset + context.bytesThisAttempt);
    require (context.restartFromZero == (context.resumeOffset == 0 && resumeOffset > 0));
    require (progress.load() >= 0.0 && progress.load() <= 1.0);

    long status = 0;
    curl_easy_getinfo (handle.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_header* header = nullptr;
    if ((result == CURLE_OK || result == CURLE_HTTP_RETURNED_ERROR) && status == 416
        && curl_easy_header (handle.get(), "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK)
        completeLengthOfContentRange (juce::String (header->value));
}

/** A Content-Range value read on its own: its length is the number after the last "/" or -1. */
void contentRange (const uint8_t* data, size_t size)
{
    // libcurl hands a header's value over as a C string, which is read as the client reads it.
    const std::string bytes (reinterpret_cast<const char*> (data), size);
    const juce::String value (bytes.c_str());
    const auto length = completeLengthOfContentRange (value);
    if (length == -1)
        return;
    const auto digits = value.fromLastOccurrenceOf ("/", false, false).trim();
    require (length >= 0
             && juce::String (length)
                    == (digits.trimCharactersAtStart ("0").isEmpty() ? juce::String ("0")
                                                                     : digits.trimCharactersAtStart ("0")));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    curl_global_init (CURL_GLOBAL_DEFAULT);
    spdlog::set_default_logger (
        std::make_shared<spdlog::logger> ("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    contentRange (data + 1, size - 1);

    Exchange exchange;
    exchange.answer = data + 1;
    exchange.answerSize = size - 1;
    const auto choice = data[0] % 4;
    if (choice == 0)
        headerOnly (exchange);
    else
        download (exchange, choice == 1 ? 0 : choice == 2 ? 1 : 4096);
    return 0;
}
