#include "transfer/IntegrityCheck.h"

#include "transfer/MD5FileInputStream.h"
#include "base/Md5.h"

#include "fs2/Header.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace varno::transfer
{
namespace
{
using fs2::Header;

// Large reads keep the check as fast as the disk; each one updates the job.
constexpr int readSize = 1 << 20;

// The MD5 digest of everything `input` delivers from its position on; false when the digest
// cannot be computed.
bool digestOfRest (juce::InputStream& input, Md5::Digest& digest)
{
    Md5 md5;
    // Each read asks for no more than the file still holds, so that the job's count of bytes read
    // ends at the file's size.
    std::vector<char> buffer (readSize);
    for (auto remaining = input.getNumBytesRemaining(); remaining > 0;)
    {
        const int got = input.read (buffer.data(), static_cast<int> (std::min<juce::int64> (remaining, readSize)));
        if (got <= 0)
            break;
        remaining -= got;
        md5.update (buffer.data(), static_cast<size_t> (got));
    }
    digest = md5.finish();
    return md5.ok();
}

// The check of a file whose every byte the extraction saw: no reading, the stage done at once.
bool matchesStreamed (const StreamedDigest& streamed, const juce::uint8 (&stored)[Header::checksumSize],
                      std::atomic<double>& progress, std::atomic<double>& speed, juce::int64 startTimeMs)
{
    const auto bytes = static_cast<double> (streamed.bytes);
    const auto elapsedMs = static_cast<double> (juce::Time::currentTimeMillis() - startTimeMs);
    progress.store (1.0);
    speed.store ((bytes + 1.0) / (elapsedMs * 0.001 + 1.0));
    return std::memcmp (streamed.bodyDigest.data(), stored, Header::checksumSize) == 0;
}
} // namespace

IntegrityOutcome checkContainerIntegrity (const juce::File& containerFile, std::atomic<bool>& stopRequested,
                                          std::atomic<double>& progress, std::atomic<double>& speed,
                                          const StreamedDigest* streamed)
{
    const auto answer = [&stopRequested] (bool matches)
    {
        if (stopRequested.load())
            return IntegrityOutcome::stopped;
        return matches ? IntegrityOutcome::intact : IntegrityOutcome::damaged;
    };
    const auto startTimeMs = juce::Time::currentTimeMillis();
    juce::uint8 stored[Header::checksumSize]{};
    {
        juce::FileInputStream head (containerFile);
        if (! head.openedOk())
            return IntegrityOutcome::damaged;
        if (head.readInt() != fs2::TypeTag::header)
            return IntegrityOutcome::damaged;
        if (! head.setPosition (Header::checksumOffset) // the format version between: any value passes
            || head.read (stored, Header::checksumSize) != Header::checksumSize)
            return IntegrityOutcome::damaged;
    }

    // The streamed digest stands for the file only when it saw all the file holds now.
    const auto size = containerFile.getSize();
    if (streamed != nullptr && streamed->bytes == size && size >= Header::checksumStart)
        return answer (! stopRequested.load() && matchesStreamed (*streamed, stored, progress, speed, startTimeMs));

    MD5FileInputStream body (containerFile, stopRequested, progress, speed, Header::checksumStart, size, startTimeMs);
    if (! body.openedOk() || ! body.setPosition (Header::checksumStart))
        return IntegrityOutcome::damaged;

    Md5::Digest computed{};
    const bool digested = digestOfRest (body, computed);
    return answer (digested && std::memcmp (computed.data(), stored, Header::checksumSize) == 0);
}

std::optional<StreamedDigest> digestContainerBody (const juce::File& containerFile, std::atomic<bool>& stopRequested,
                                                   std::atomic<double>& progress, std::atomic<double>& speed)
{
    const auto size = containerFile.getSize();
    if (size < Header::checksumStart)
        return std::nullopt;
    MD5FileInputStream body (containerFile, stopRequested, progress, speed, Header::checksumStart, size,
                             juce::Time::currentTimeMillis());
    if (! body.openedOk() || ! body.setPosition (Header::checksumStart))
        return std::nullopt;
    StreamedDigest result;
    if (! digestOfRest (body, result.bodyDigest) || stopRequested.load() || body.getPosition() != size)
        return std::nullopt;
    result.bytes = size;
    return result;
}
} // namespace varno::transfer
