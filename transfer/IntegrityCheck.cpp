/*
 * Checks a container by comparing the digest stored in its header with a digest of its body, or
 * computes that body digest for later use. The header is read in its own short-lived stream. Then
 * either a StreamedDigest whose byte count equals the current file size is used, or the body is
 * read again through MD5FileInputStream and fs2::bodyDigest. The caller's stop flag is tested
 * after the comparison, so a stop overrides both a match and a mismatch.
 */
#include "transfer/IntegrityCheck.h"

#include "transfer/MD5FileInputStream.h"

#include "fs2/BodyDigest.h"
#include "fs2/Header.h"

#include <cstring>

namespace varno::transfer
{
namespace
{
using fs2::Header;

// The check of a file whose every byte the extraction saw: no reading, the stage done at once.
bool matchesStreamed (const StreamedDigest& streamed, const juce::uint8 (&stored)[Header::checksumSize],
                      std::atomic<double>& progress, std::atomic<double>& speed, juce::int64 startTimeMs)
{
    const auto bytes = static_cast<double> (streamed.bytes);
    const auto elapsedMs = static_cast<double> (juce::Time::currentTimeMillis() - startTimeMs);
    progress.store (1.0);
    // Both terms get +1 so an empty file or zero elapsed time never divides by zero: 0 bytes in 0
    // ms gives 1, and 1,000,000 bytes in 1000 ms gives 1000001 / 2 = 500000.5.
    speed.store ((bytes + 1.0) / (elapsedMs * 0.001 + 1.0));
    return std::memcmp (streamed.bodyDigest.data(), stored, Header::checksumSize) == 0;
}
} // namespace

IntegrityOutcome checkContainerIntegrity (const juce::File& containerFile, std::atomic<bool>& stopRequested,
                                          std::atomic<double>& progress, std::atomic<double>& speed,
                                          const StreamedDigest* streamed)
{
    // A comparison made while a stop was requested proves nothing, so the stop check comes before
    // the match result.
    const auto answer = [&stopRequested] (bool matches)
    {
        if (stopRequested.load())
            return IntegrityOutcome::stopped;
        return matches ? IntegrityOutcome::intact : IntegrityOutcome::damaged;
    };
    const auto startTimeMs = juce::Time::currentTimeMillis();
    // Zero-filled, so the array holds defined bytes even on the early returns before the read
    // fills it.
    juce::uint8 stored[Header::checksumSize]{};
    {
        // Scoped so the header stream is closed before the body is opened a second time.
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
    // The streamed digest is used only when its byte count equals the file's present size; a file
    // shorter than the body start cannot have been digested whole.
    if (streamed != nullptr && streamed->bytes == size && size >= Header::checksumStart)
        return answer (! stopRequested.load() && matchesStreamed (*streamed, stored, progress, speed, startTimeMs));

    MD5FileInputStream body (containerFile, stopRequested, progress, speed, Header::checksumStart, size, startTimeMs);
    if (! body.openedOk())
        return IntegrityOutcome::damaged;

    // An empty optional, from a failed or interrupted read, counts as no match, which answer turns
    // into damaged unless a stop was requested.
    const auto computed = fs2::bodyDigest (body);
    return answer (computed.has_value() && std::memcmp (computed->data(), stored, Header::checksumSize) == 0);
}

std::optional<StreamedDigest> digestContainerBody (const juce::File& containerFile, std::atomic<bool>& stopRequested,
                                                   std::atomic<double>& progress, std::atomic<double>& speed)
{
    const auto size = containerFile.getSize();
    if (size < Header::checksumStart)
        return std::nullopt;
    MD5FileInputStream body (containerFile, stopRequested, progress, speed, Header::checksumStart, size,
                             juce::Time::currentTimeMillis());
    if (! body.openedOk())
        return std::nullopt;
    const auto digest = fs2::bodyDigest (body);
    // A digest whose stream ended before the file size, or that ran while a stop was requested,
    // would not cover the whole body, so nothing is returned.
    if (! digest.has_value() || stopRequested.load() || body.getPosition() != size)
        return std::nullopt;
    StreamedDigest result;
    result.bodyDigest = *digest;
    result.bytes = size;
    return result;
}
} // namespace varno::transfer
