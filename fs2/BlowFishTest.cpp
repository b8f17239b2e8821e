/*
 * Checks the Blowfish wrapper at two levels. encryptBlock and decryptBlock are compared with
 * published big-endian test vectors, including keys of 1 and 24 bytes. encrypt and decrypt on byte
 * buffers are checked for the little-endian half layout, block independence, the ignored tweak and
 * refusal without a key.
 */
#include "fs2/BlowFish.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace
{
using varno::BlowFish;

// Turns a hex string into raw bytes through juce::MemoryBlock.
std::string fromHex (const char* hex)
{
    juce::MemoryBlock block;
    block.loadFromHexString (hex);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

juce::uint32 bigEndianWord (const std::string& bytes, size_t at)
{
    return juce::ByteOrder::bigEndianInt (bytes.data() + at);
}

struct Vector
{
    const char* key;
    const char* plain;
    const char* cipher;
};

// Published Blowfish test vectors (Eric Young's set); the halves are big-endian.
constexpr Vector publishedVectors[] = {
    { "0000000000000000", "0000000000000000", "4EF997456198DD78" },
    { "FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A" },
    { "3000000000000000", "1000000000000001", "7D856F9A613063F2" },
    { "1111111111111111", "1111111111111111", "2466DD878B963C9D" },
    { "0123456789ABCDEF", "1111111111111111", "61F9C3802281B096" },
    { "1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7" },
    { "FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D" },
    { "7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B" },
    // Keys of other lengths: the whole key is used, cyclically, however long it is.
    { "F0", "FEDCBA9876543210", "F9AD597C49DB005E" },
    { "F0E1D2C3B4A59687", "FEDCBA9876543210", "E87A244E2CC85E82" },
    { "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080" },
};

TEST (BlowFishTest, CoreMatchesPublishedVectors)
{
    for (const auto& v : publishedVectors)
    {
        SCOPED_TRACE (std::string ("key ") + v.key + " plain " + v.plain);
        BlowFish cipher;
        cipher.setKey (fromHex (v.key));

        const auto plain = fromHex (v.plain);
        const auto expected = fromHex (v.cipher);
        // Vector halves are read big-endian, as the published block function expects.
        juce::uint32 left = bigEndianWord (plain, 0), right = bigEndianWord (plain, 4);

        cipher.encryptBlock (left, right);
        EXPECT_EQ (left, bigEndianWord (expected, 0));
        EXPECT_EQ (right, bigEndianWord (expected, 4));

        // Decrypting the ciphertext must restore the plaintext halves.
        cipher.decryptBlock (left, right);
        EXPECT_EQ (left, bigEndianWord (plain, 0));
        EXPECT_EQ (right, bigEndianWord (plain, 4));
    }
}

TEST (BlowFishTest, BlocksUseLittleEndianHalves)
{
    // The published vector FEDCBA9876543210 / 0123456789ABCDEF -> 0ACEAB0FC6A0A28D, with each
    // 4-byte half stored least significant byte first.
    BlowFish cipher;
    cipher.setKey (fromHex ("FEDCBA9876543210"));
    const auto plain = fromHex ("67452301EFCDAB89");
    const auto expected = fromHex ("0FABCE0A8DA2A0C6");

    std::array<char, 8> out{};
    // The tweak 12345 is arbitrary; the output must match the published ciphertext whatever it is.
    ASSERT_TRUE (cipher.encrypt (out.data(), plain.data(), 1, 12345));
    EXPECT_EQ (std::string (out.data(), 8), expected);

    // Source and destination are the same buffer, so the copy step is skipped.
    ASSERT_TRUE (cipher.decrypt (out.data(), out.data(), 1, 0)); // in place
    EXPECT_EQ (std::string (out.data(), 8), plain);
}

TEST (BlowFishTest, BlocksAreIndependentAndTweakIsIgnored)
{
    BlowFish cipher;
    cipher.setKey ("C7A31E5B-4D92-4F08-B6E1-90A2D7C4E5F3");

    std::string plain (256, '\0');
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = (char) (i % 16); // every second block equal

    std::string a (256, '\0'), b (256, '\0');
    ASSERT_TRUE (cipher.encrypt (a.data(), plain.data(), 32, 0));
    ASSERT_TRUE (cipher.encrypt (b.data(), plain.data(), 32, 4096));
    EXPECT_EQ (a, b);
    // Bytes 0 to 7 and 16 to 23 both hold the values 0 to 7, so the two ciphertext blocks must be
    // equal.
    EXPECT_EQ (a.substr (0, 8), a.substr (16, 8));
    // The output differs from the plaintext, so encryption actually took place.
    EXPECT_NE (a.substr (0, 16), plain.substr (0, 16));

    ASSERT_TRUE (cipher.decrypt (b.data(), a.data(), 32, 77));
    EXPECT_EQ (b, plain);
}

TEST (BlowFishTest, RefusesToWorkWithoutKey)
{
    BlowFish cipher;
    std::array<char, 8> block{};
    // Without setKey, both directions report failure.
    EXPECT_FALSE (cipher.encrypt (block.data(), block.data(), 1, 0));
    EXPECT_FALSE (cipher.decrypt (block.data(), block.data(), 1, 0));
}
} // namespace
