#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <memory>

namespace varno
{
/** An MD5 digest computed piece by piece by the system's implementation (OpenSSL's libcrypto; on
    Windows the CNG provider). Used by one thread at a time. */
class Md5
{
public:
    static constexpr size_t size = 16;
    using Digest = std::array<juce::uint8, size>;

    /** Ready for the first piece; ok() tells whether the digest could be set up. */
    Md5();
    ~Md5();
    Md5 (const Md5&) = delete;
    Md5& operator= (const Md5&) = delete;

    bool ok() const { return healthy; }
    /** Starts again from no data. */
    void reset();
    void update (const void* data, size_t length);
    /** The digest of everything given since the last reset; nothing more may be added until reset. */
    Digest finish();

private:
    struct Context;
    std::unique_ptr<Context> context;
    bool healthy = false;
};
} // namespace varno
