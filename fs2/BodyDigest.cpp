/*
 * Computes the MD5 digest of a container from Header::checksumStart to the end of the stream. It
 * reads in 1 MiB chunks and passes each chunk's size to onRead, which can cancel by returning
 * false.
 */
#include "fs2/BodyDigest.h"

#include "fs2/Header.h"

#include <algorithm>
#include <vector>

namespace varno::fs2
{
namespace
{
// Large reads keep the digest as fast as the disk.
constexpr int readSize = 1 << 20;
} // namespace

std::optional<Md5::Digest> bodyDigest (juce::InputStream& in, const std::function<bool (int)>& onRead)
{
    const auto length = in.getTotalLength();

    // An unknown total length (negative) is allowed; a known length shorter than checksumStart, or
    // a failed seek, gives no digest.
    if ((length >= 0 && length < Header::checksumStart) || ! in.setPosition (Header::checksumStart))
        return std::nullopt;

    Md5 md5;
    std::vector<char> buffer ((size_t) readSize);

    for (auto remaining = in.getNumBytesRemaining(); remaining > 0;)
    {
        const int got = in.read (buffer.data(), (int) std::min<juce::int64> (remaining, readSize));

        // A read that returns nothing before the expected end yields no digest rather than one
        // over partial data.
        if (got <= 0)
            return std::nullopt;

        remaining -= got;
        md5.update (buffer.data(), (size_t) got);

        if (onRead && ! onRead (got))
            return std::nullopt;
    }

    const auto digest = md5.finish();
    // A failure reported by md5 after finishing also yields no digest.
    return md5.ok() ? std::optional<Md5::Digest> (digest) : std::nullopt;
}
} // namespace varno::fs2
