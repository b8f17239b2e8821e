/*
 * Tests both factories. makeCrypter must accept only the three exact names with a non-empty key
 * and key the cipher as setKey would. makeNameCrypter must choose by version and take the salt and
 * name into the key.
 */
#include "fs2/Crypter.h"
#include "fs2/BlowFish.h"
#include "fs2/LightCrypt.h"
#include "fs2/StreamCypher.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

namespace
{
using namespace varno;

TEST (CrypterTest, DataCipherIsChosenByExactName)
{
    struct Case
    {
        const char* name;
        std::string key;
        bool made;
    };
    // Near misses: other case, a trailing space, an empty name and an empty key.
    const Case cases[] = {
        { "blowfish", "k", true },  { "light", "k", true },    { "stream", "k", true },
        { "Blowfish", "k", false }, { "STREAM", "k", false },  { "aes", "k", false },
        { "", "k", false },         { "blowfish", "", false }, { "stream ", "k", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("name '") + c.name + "' key '" + c.key + "'");
        auto cipher = makeCrypter (c.name, c.key);
        EXPECT_EQ (cipher != nullptr, c.made);
    }

    EXPECT_NE (dynamic_cast<BlowFish*> (makeCrypter ("blowfish", "k").get()), nullptr);
    EXPECT_NE (dynamic_cast<LightCrypt*> (makeCrypter ("light", "k").get()), nullptr);
    auto stream = makeCrypter ("stream", "k");
    ASSERT_NE (dynamic_cast<StreamCypher*> (stream.get()), nullptr);
    StreamCypher expected;
    expected.setKey ("k");
    // Equal keys to a directly keyed cipher show that makeCrypter passes the key through
    // unchanged.
    EXPECT_EQ (static_cast<StreamCypher&> (*stream).getKey(), expected.getKey());
}

TEST (CrypterTest, NameCipherFollowsVersionAndOptions)
{
    auto modern = makeNameCrypter ("Strings", 3);
    auto* stream = dynamic_cast<StreamCypher*> (modern.get());
    ASSERT_NE (stream, nullptr);

    // Rebuilds the version-3 key text as makeNameCrypter does, from the default salt followed by
    // the name.
    const juce::String keyText =
        juce::SHA256 (juce::String ("e4b7c2d9-18f6-4a3e-b05c-7d1e9a6f2c80Strings").toUTF8()).toHexString();
    ASSERT_EQ (keyText.length(), 64);
    StreamCypher expected;
    expected.setKey (keyText.toStdString());
    EXPECT_EQ (stream->getKey(), expected.getKey());

    // Another salt gives another cipher; another name too.
    NameCipherOptions options;
    options.salt = "other";
    auto salted = makeNameCrypter ("Strings", 3, options);
    // A reference dynamic_cast throws std::bad_cast if another type comes back, which fails the
    // test.
    EXPECT_NE (dynamic_cast<StreamCypher&> (*salted).getKey(), stream->getKey());
    EXPECT_NE (dynamic_cast<StreamCypher&> (*makeNameCrypter ("Brass", 3)).getKey(), stream->getKey());

    // Version 2 and older: BlowFish with the legacy key, whatever the name.
    for (int version : { 2, 1 })
    {
        auto legacy = makeNameCrypter ("Strings", version);
        ASSERT_NE (dynamic_cast<BlowFish*> (legacy.get()), nullptr);
        BlowFish reference;
        reference.setKey ("C7A31E5B-4D92-4F08-B6E1-90A2D7C4E5F3");
        // One 8-byte block enciphered in place; equal results show the same key behind both
        // ciphers.
        std::string a (8, 'a'), b (8, 'a');
        legacy->encrypt (a.data(), a.data(), 1, 0);
        reference.encrypt (b.data(), b.data(), 1, 0);
        EXPECT_EQ (a, b);
    }
}
} // namespace
