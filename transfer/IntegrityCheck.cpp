#include "transfer/IntegrityCheck.h"

#include "transfer/MD5FileInputStream.h"

#include "fs2/Header.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace varno::transfer
{
namespace
{
using fs2::Header;

// Large reads keep the check as fast as the disk; each one updates the job.
constexpr int readSize = 1 << 20;

struct DigestDeleter
{
    void operator() (EVP_MD_CTX* context) const { EVP_MD_CTX_free (context); }
};

// The MD5 digest of everything `input` delivers from its position on; false when the digest
// cannot be computed.
bool digestOfRest (juce::InputStream& input, unsigned char (&digest)[Header::checksumSize])
{
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> context (EVP_MD_CTX_new());
    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_md5(), nullptr) != 1)
        return false;

    // Each read asks for no more than the file still holds, so that the job's count of bytes read
    // ends at the file's size.
    std::vector<char> buffer (readSize);
    for (auto remaining = input.getNumBytesRemaining(); remaining > 0;)
    {
        const int got = input.read (buffer.data(), static_cast<int> (std::min<juce::int64> (remaining, readSize)));
        if (got <= 0)
            break;
        remaining -= got;
        EVP_DigestUpdate (context.get(), buffer.data(), static_cast<size_t> (got));
    }
    unsigned int length = 0;
    return EVP_DigestFinal_ex (context.get(), digest, &length) == 1 && length == Header::checksumSize;
}
} // namespace

bool checkContainerIntegrity (const juce::File& containerFile, std::atomic<bool>& stopRequested,
                              std::atomic<double>& progress, std::atomic<double>& speed)
{
    unsigned char stored[Header::checksumSize]{};
    {
        juce::FileInputStream head (containerFile);
        if (! head.openedOk())
            return false;
        if (head.readInt() != fs2::TypeTag::header)
            return false;
        if (! head.setPosition (Header::checksumOffset) // the format version between: any value passes
            || head.read (stored, Header::checksumSize) != Header::checksumSize)
            return false;
    }

    MD5FileInputStream body (containerFile, stopRequested, progress, speed, Header::checksumStart,
                             containerFile.getSize(), juce::Time::currentTimeMillis());
    if (! body.openedOk() || ! body.setPosition (Header::checksumStart))
        return false;

    unsigned char computed[Header::checksumSize]{};
    const bool digested = digestOfRest (body, computed);
    if (stopRequested.load())
        return true;
    return digested && std::memcmp (computed, stored, Header::checksumSize) == 0;
}
} // namespace varno::transfer
