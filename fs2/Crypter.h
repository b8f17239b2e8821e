#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace varno
{
/** A block cipher interface for container names and file data: runs of 8-byte blocks enciphered
    under a 64-bit tweak. Containers pass 32 blocks (a 256-byte name field) or 64 blocks (a 512-byte
    frame of file data); the tweak is the container offset of the bytes (0 in old containers).

    A cipher has no state beyond its key material: after setKey, encrypt and decrypt change nothing,
    so one cipher may serve any number of streams and threads at once. setKey itself must not run
    while another thread uses the cipher.

    `destination` and `source` may be the same buffer (deciphering in place); partly overlapping
    buffers are not allowed. A cipher returns false when it cannot do the work (no key yet, too many
    blocks for its keystream); callers stop then and treat the bytes as unusable. */
class Crypter
{
public:
    virtual ~Crypter() = default;

    /** Derives the cipher state from the key's bytes. */
    virtual void setKey (const std::string& key) = 0;

    /** Enciphers numBlocks blocks of 8 bytes from source into destination. */
    virtual bool encrypt (void* destination, const void* source, unsigned numBlocks, juce::int64 tweak) const = 0;

    /** The inverse of encrypt. */
    virtual bool decrypt (void* destination, const void* source, unsigned numBlocks, juce::int64 tweak) const = 0;
};

/** The built-in texts from which a container's own name cipher is made. They are configuration, not
    secrets of this program: a caller may pass other values, and these defaults are the ones every
    existing container was made with. */
struct NameCipherOptions
{
    /** Put before the container's name to derive the key of version-3 containers. */
    std::string salt = "e4b7c2d9-18f6-4a3e-b05c-7d1e9a6f2c80";

    /** The key of the name cipher of version-2 containers. */
    std::string legacyKey = "C7A31E5B-4D92-4F08-B6E1-90A2D7C4E5F3";
};

/** The name cipher of a container of the given name and format version: for versions above 2 a
    StreamCypher keyed with the 64 lowercase hex digits of SHA-256 (salt + name), otherwise a BlowFish
    keyed with the legacy key. Never null. */
std::unique_ptr<Crypter> makeNameCrypter (const juce::String& containerName, int version,
                                          const NameCipherOptions& options = {});

/** A data cipher chosen by name, compared exactly: "blowfish", "light" or "stream", keyed with
    `key`. Null for any other name and for an empty key. */
std::unique_ptr<Crypter> makeCrypter (const juce::String& name, const std::string& key);
} // namespace varno
