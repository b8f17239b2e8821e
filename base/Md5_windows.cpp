/*
 * Computes MD5 through Windows CNG: the provider is opened once per object, reset destroys any
 * hash object and creates a fresh one, update feeds it, and finish writes the digest and destroys
 * the hash object, so reset must come before more data.
 */
#include "base/Md5.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

namespace varno
{
struct Md5::Context
{
    // If opening fails, algorithm stays null and every reset then leaves ok() false.
    Context() { BCryptOpenAlgorithmProvider (&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0); }

    ~Context()
    {
        closeHash();
        if (algorithm != nullptr)
            BCryptCloseAlgorithmProvider (algorithm, 0);
    }

    void closeHash()
    {
        if (hash != nullptr)
            BCryptDestroyHash (hash);
        hash = nullptr;
    }

    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
};

Md5::Md5() : context (std::make_unique<Context>())
{
    reset();
}

Md5::~Md5() = default;

void Md5::reset()
{
    context->closeHash();
    healthy = context->algorithm != nullptr
              && BCRYPT_SUCCESS (BCryptCreateHash (context->algorithm, &context->hash, nullptr, 0, nullptr, 0, 0));
}

void Md5::update (const void* data, size_t length)
{
    // CNG takes at most 4 GiB a call.
    const auto* bytes = static_cast<const UCHAR*> (data);
    while (healthy && length > 0)
    {
        // Pieces are at most 1 GiB, which fits a ULONG; 3 GiB of data goes in three calls.
        const auto piece = static_cast<ULONG> (std::min<size_t> (length, 1u << 30));
        healthy = BCRYPT_SUCCESS (BCryptHashData (context->hash, const_cast<PUCHAR> (bytes), piece, 0));
        bytes += piece;
        length -= piece;
    }
}

Md5::Digest Md5::finish()
{
    Digest digest{};
    healthy = healthy && BCRYPT_SUCCESS (BCryptFinishHash (context->hash, digest.data(), (ULONG) size, 0));
    context->closeHash();
    return digest;
}
} // namespace varno
