/*
 * Computes MD5 with OpenSSL's EVP calls on one context kept for the object's life; reset starts a
 * digest, and after any failed call healthy stays false until reset.
 */
#include "base/Md5.h"

#include <openssl/evp.h>

namespace varno
{
struct Md5::Context
{
    ~Context() { EVP_MD_CTX_free (evp); }
    EVP_MD_CTX* evp = EVP_MD_CTX_new();
};

Md5::Md5() : context (std::make_unique<Context>())
{
    reset();
}

Md5::~Md5() = default;

void Md5::reset()
{
    healthy = context->evp != nullptr && EVP_DigestInit_ex (context->evp, EVP_md5(), nullptr) == 1;
}

void Md5::update (const void* data, size_t length)
{
    if (healthy && length > 0)
        healthy = EVP_DigestUpdate (context->evp, data, length) == 1;
}

Md5::Digest Md5::finish()
{
    Digest digest{};
    unsigned int length = 0;
    // A digest length other than size also counts as failure.
    healthy = healthy && EVP_DigestFinal_ex (context->evp, digest.data(), &length) == 1 && length == size;
    return digest;
}
} // namespace varno
