/*
 * Factories for cipher objects: makeNameCrypter picks a container's name cipher from its format
 * version and makeCrypter picks a data cipher by name.
 */
#include "fs2/Crypter.h"

#include "fs2/BlowFish.h"
#include "fs2/LightCrypt.h"
#include "fs2/StreamCypher.h"

#include <juce_cryptography/juce_cryptography.h>

namespace varno
{
std::unique_ptr<Crypter> makeNameCrypter (const juce::String& containerName, int version,
                                          const NameCipherOptions& options)
{
    if (version > 2)
    {
        // The key text is the salt followed by the name's UTF-8 bytes, hashed; the hex form of the
        // digest becomes the key.
        const std::string text = options.salt + containerName.toStdString();
        const juce::SHA256 digest (text.data(), text.size());
        auto cipher = std::make_unique<StreamCypher>();
        cipher->setKey (digest.toHexString().toStdString()); // 64 lowercase hex digits
        return cipher;
    }

    auto cipher = std::make_unique<BlowFish>();
    cipher->setKey (options.legacyKey);
    return cipher;
}

std::unique_ptr<Crypter> makeCrypter (const juce::String& name, const std::string& key)
{
    // An empty key is refused before any cipher is made.
    if (key.empty())
        return nullptr;

    std::unique_ptr<Crypter> cipher;
    // juce::String comparison is case-sensitive, so only these exact lowercase names match.
    if (name == "blowfish")
        cipher = std::make_unique<BlowFish>();
    else if (name == "light")
        cipher = std::make_unique<LightCrypt>();
    else if (name == "stream")
        cipher = std::make_unique<StreamCypher>();
    else
        return nullptr;

    cipher->setKey (key);
    return cipher;
}
} // namespace varno
