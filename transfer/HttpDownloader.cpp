#include "transfer/HttpDownloader.h"

#include "transfer/DownloadRate.h"
#include "transfer/UserAgent.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

void setCommonOptions (CURL* handle, const std::string& link, bool httpLogging, CURLcode previousResult)
{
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
}

std::string failureText (CURL* handle, CURLcode code)
{
    std::string text = curl_easy_strerror (code);
    long status = 0;
    if (code == CURLE_HTTP_RETURNED_ERROR && curl_easy_getinfo (handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK)
        text += ": " + std::to_string (status);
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

// Lets a stop end an attempt even while the server sends nothing.
int stopCheckCallback (void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<DownloadContext*> (context)->stopRequested->load() ? 1 : 0;
}

// The pause between two attempts; a download's pause ends early when its stop flag is set.
void pauseBeforeNextAttempt (const std::atomic<bool>* stopRequested = nullptr)
{
    const auto end = std::chrono::steady_clock::now() + pauseBetweenAttempts;
    while (std::chrono::steady_clock::now() < end)
    {
        if (stopRequested != nullptr && stopRequested->load())
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

// One header-only request per attempt; answers the last attempt's result. Leaves `lastHandle`
// holding the handle of the last attempt so that its answer can be read.
CURLcode headerOnlyRequest (const juce::URL& url, bool httpLogging, Handle& lastHandle)
{
    const auto link = url.toString (true).toStdString();
    CURLcode result = noAttemptYet;
    for (int attempt = 1; attempt <= maxAttempts; ++attempt)
    {
        lastHandle.reset();
        auto handle = createHandle();
        setCommonOptions (handle.get(), link, httpLogging, result);
        curl_easy_setopt (handle.get(), CURLOPT_HEADER, 1L);
        curl_easy_setopt (handle.get(), CURLOPT_NOBODY, 1L);
        curl_easy_setopt (handle.get(), CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt (handle.get(), CURLOPT_WRITEFUNCTION, discardBody);
        result = curl_easy_perform (handle.get());
        lastHandle = std::move (handle);
        if (result == CURLE_OK)
            break;
        if (attempt < maxAttempts)
        {
            lastHandle.reset();
            pauseBeforeNextAttempt();
        }
    }
    return result;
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

DestinationFile::DestinationFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    descriptor = open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    const auto openError = errno;
    struct stat info
    {};
    if (descriptor >= 0 && (fstat (descriptor, &info) != 0 || ! S_ISREG (info.st_mode)))
    {
        close (descriptor);
        descriptor = -1;
    }
    if (descriptor < 0)
    {
        struct stat linkInfo
        {};
        const bool isLink =
            openError == ELOOP && lstat (path.toRawUTF8(), &linkInfo) == 0 && S_ISLNK (linkInfo.st_mode);
        throw std::runtime_error ("CURL: Cannot create file: " + path.toStdString()
                                  + (isLink ? " (a symbolic link is in its place)" : ""));
    }
}

DestinationFile::~DestinationFile()
{
    close (descriptor);
}

juce::int64 DestinationFile::size() const
{
    struct stat info
    {};
    return fstat (descriptor, &info) == 0 ? static_cast<juce::int64> (info.st_size) : 0;
}

bool DestinationFile::append (const char* data, size_t size)
{
    while (size > 0)
    {
        const auto written = write (descriptor, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t> (written);
    }
    return true;
}

bool DestinationFile::restart()
{
    return ftruncate (descriptor, 0) == 0;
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

int curlDebugCallback (CURL*, curl_infotype type, char* data, size_t size, void*)
{
    if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT)
        return 0;

    const auto text = juce::String::fromUTF8 (data, static_cast<int> (size)).trimCharactersAtEnd ("\r\n").toStdString();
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

    for (int attempt = 1; attempt <= maxAttempts && result != CURLE_OK; ++attempt)
    {
        if (stopRequested.load())
            break;

        auto handle = createHandle();
        DownloadContext context;
        context.stopRequested = &stopRequested;
        context.progress = &progress;
        context.speed = &speed;
        context.output = &output;
        context.handle = handle.get();

        setCommonOptions (handle.get(), link, httpLogging, result);
        curl_easy_setopt (handle.get(), CURLOPT_USERAGENT, agent.c_str());
        curl_easy_setopt (handle.get(), CURLOPT_WRITEFUNCTION, curlWriteCallback);
        curl_easy_setopt (handle.get(), CURLOPT_WRITEDATA, &context);
        curl_easy_setopt (handle.get(), CURLOPT_HEADER, 0L);
        curl_easy_setopt (handle.get(), CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt (handle.get(), CURLOPT_BUFFERSIZE, receiveBufferSize);
        curl_easy_setopt (handle.get(), CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt (handle.get(), CURLOPT_XFERINFOFUNCTION, stopCheckCallback);
        curl_easy_setopt (handle.get(), CURLOPT_XFERINFODATA, &context);
        // The user's speed limit as it stands when the attempt starts. libcurl keeps to it only
        // on average between its reads, each of which may take what the socket holds many times
        // over, so the write callback paces the bytes as well, in small blocks.
        if (const auto limit = downloadRateLimit(); limit > 0)
        {
            context.rateLimit = limit;
            curl_easy_setopt (handle.get(), CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t> (limit));
            const auto block = std::clamp<juce::int64> (limit / 64, 1024, receiveBufferSize);
            curl_easy_setopt (handle.get(), CURLOPT_BUFFERSIZE, static_cast<long> (block));
        }

        if (const auto existing = output.size(); existing > 0)
        {
            context.resumeOffset = existing;
            curl_easy_setopt (handle.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t> (context.resumeOffset));
        }

        result = curl_easy_perform (handle.get());
        curl_off_t bytesPerSecond = 0;
        if (context.bodyStarted
            && curl_easy_getinfo (handle.get(), CURLINFO_SPEED_DOWNLOAD_T, &bytesPerSecond) == CURLE_OK)
            speed.store (static_cast<double> (bytesPerSecond)); // the attempt's final average
        failure = failureText (handle.get(), result);

        bool restart = false;
        if ((result == CURLE_OK || result == CURLE_HTTP_RETURNED_ERROR) && context.resumeOffset > 0
            && responseStatus (handle.get()) == 416)
        {
            // The range starts at or beyond the server's end of file: the file is complete when its
            // length is the server's; otherwise it is not a part of this file and starts again.
            if (completeLengthFromContentRange (handle.get()) == context.resumeOffset)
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

        if (result != CURLE_OK && attempt < maxAttempts && ! stopRequested.load() && ! restart)
        {
            handle.reset();
            pauseBeforeNextAttempt (&stopRequested);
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

juce::int64 getContentLength (const juce::URL& url, bool httpLogging)
{
    Handle handle;
    const auto result = headerOnlyRequest (url, httpLogging, handle);
    if (result != CURLE_OK)
        throw std::runtime_error (failureText (handle.get(), result));

    curl_off_t length = -1;
    const auto query = curl_easy_getinfo (handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (query != CURLE_OK)
        throw std::runtime_error (failureText (handle.get(), query));
    return static_cast<juce::int64> (length);
}

bool isUrlReachable (const juce::URL& url, bool httpLogging)
{
    Handle handle;
    return headerOnlyRequest (url, httpLogging, handle) == CURLE_OK;
}
} // namespace varno::transfer
