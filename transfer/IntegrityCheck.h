#pragma once

#include "transfer/StreamedDigest.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <optional>

namespace varno::transfer
{
/** Checks a sound-bank container against the digest in its own header.

    The check reads the container's header record (fs2/Header.h) as far as it needs: the type tag
    "ZYB2" at offset 0, the format version at offset 4 (not looked at) and, at offset 8, the MD5
    digest of the body: every byte from offset 24 to the end of the file.

    Reads the body once, writing progress and speed at every read. Answers `intact` when the digest
    of the body equals the stored one; `damaged` for a missing or unreadable file, a file that does
    not begin with "ZYB2" (older containers included), a head shorter than 24 bytes and a digest
    that differs; `stopped` when `stopRequested` is set when the check of the body ends, for the
    check then proved neither. Never throws for a bad file. Runs on the calling thread; the flag may be set
    from any thread.

    With `streamed`, what the extraction saw while writing the file (StreamedDigest.h): when it
    covers every byte the file now holds, its body digest is compared with the header's and the
    body is not read again (progress goes straight to 1); otherwise the body is read as above. */
enum class IntegrityOutcome
{
    intact,
    damaged,
    stopped
};

IntegrityOutcome checkContainerIntegrity (const juce::File& containerFile, std::atomic<bool>& stopRequested,
                                          std::atomic<double>& progress, std::atomic<double>& speed,
                                          const StreamedDigest* streamed = nullptr);

/** Digests a container's body (every byte from offset 24 to the end of the file) as the check
    reads it, writing progress and speed at every read: for a container whose header is still to be
    given its checksum (fs2::FileSystem::setChecksumOnClose). The result covers the whole file, so
    the check can take it as `streamed`. Nothing when the file cannot be read or is shorter than 24
    bytes, or when `stopRequested` is set before the end. Runs on the calling thread. */
std::optional<StreamedDigest> digestContainerBody (const juce::File& containerFile, std::atomic<bool>& stopRequested,
                                                   std::atomic<double>& progress, std::atomic<double>& speed);
} // namespace varno::transfer
