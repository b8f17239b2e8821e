/*
 * Checks the key folding, the shift, the keystream's reach over the table, that the tweak is
 * ignored, and the size limits, against values worked out from the generator.
 */
#include "fs2/LightCrypt.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
using varno::LightCrypt;

TEST (LightCryptTest, FiveByteKeyFoldsIntoEightByteTable)
{
    LightCrypt cipher;
    cipher.setKey (std::string ("\x01\x02\x03\x04\x05", 5));

    // keyTable[i] = ~key[(4 + i) % 5] ^ key[i % 5]
    const std::vector<juce::uint8> expected{ 0xFB, 0xFC, 0xFE, 0xF8, 0xFE, 0xFB, 0xFC, 0xFE };
    EXPECT_EQ (cipher.getKeyTable(), expected);
    // Eight entries need three index bits, so the shift is 29; the first byte is keyTable[3] =
    // ~0x03 ^ 0x04 = 0xF8.
    EXPECT_EQ (cipher.getShift(), 29);

    // The first keystream byte is picked by the top three bits of the start value (3).
    EXPECT_EQ (cipher.getKeystream()[0], 0xF8);
}

TEST (LightCryptTest, KeystreamDrawsOnTheWholeTable)
{
    LightCrypt cipher;
    cipher.setKey (std::string ("\x01\x02\x04\x08\x10\x20", 6)); // table of 8 with 6 distinct bytes
    const std::set<juce::uint8> tableBytes (cipher.getKeyTable().begin(), cipher.getKeyTable().end());
    // Table entries 6 and 7 repeat entries 0 and 1, because both key indexes wrap modulo 6; the
    // six distinct single-bit bytes keep the other pairs apart.
    ASSERT_EQ (tableBytes.size(), 6u);

    const std::set<juce::uint8> used (cipher.getKeystream().begin(), cipher.getKeystream().end());
    EXPECT_EQ (used, tableBytes);
}

TEST (LightCryptTest, OneByteKeyGivesAllOnesKeystream)
{
    for (const std::string& key : { std::string ("k"), std::string (1, '\0'), std::string() })
    {
        SCOPED_TRACE ("key length " + std::to_string (key.size()));
        LightCrypt cipher;
        cipher.setKey (key);
        // A one-byte table is ~k ^ k = 0xFF whatever the byte, and the empty key is folded as a
        // single NUL.
        EXPECT_EQ (cipher.getKeyTable(), std::vector<juce::uint8>{ 0xFF });
        EXPECT_EQ (cipher.getShift(), 32);

        std::string data (512, '\0');
        // 64 blocks are 512 bytes, each zero XOR 0xFF.
        ASSERT_TRUE (cipher.encrypt (data.data(), data.data(), 64, 0));
        EXPECT_EQ (data, std::string (512, '\xFF'));
    }
}

TEST (LightCryptTest, SameKeystreamForEveryCallAndTweak)
{
    LightCrypt cipher;
    cipher.setKey ("a longer key of thirty-one bytes");

    const std::string plain (512, 'x');
    std::string a (512, '\0'), b (512, '\0'), back (512, '\0');
    ASSERT_TRUE (cipher.encrypt (a.data(), plain.data(), 64, 0));
    ASSERT_TRUE (cipher.encrypt (b.data(), plain.data(), 64, 1 << 20));
    EXPECT_EQ (a, b);
    EXPECT_NE (a, plain);

    // Decrypting with yet another tweak still restores the text, since XOR with the same bytes
    // undoes itself.
    ASSERT_TRUE (cipher.decrypt (back.data(), a.data(), 64, 9));
    EXPECT_EQ (back, plain);

    // A name field uses the first 256 bytes of the same keystream.
    std::string name (256, '\0');
    // 32 blocks cover only the first 256 bytes of plain, which match those of the earlier call.
    ASSERT_TRUE (cipher.encrypt (name.data(), plain.data(), 32, 0));
    EXPECT_EQ (name, a.substr (0, 256));
}

TEST (LightCryptTest, RefusesMoreThanItsKeystreamOrWithoutKey)
{
    std::vector<char> data (8 * 513);
    LightCrypt unkeyed;
    EXPECT_FALSE (unkeyed.encrypt (data.data(), data.data(), 1, 0));

    LightCrypt cipher;
    cipher.setKey ("key");
    // 512 blocks are exactly the 4096 keystream bytes; the buffer holds 513 blocks, so the refused
    // call has room too.
    EXPECT_TRUE (cipher.encrypt (data.data(), data.data(), 512, 0));
    EXPECT_FALSE (cipher.encrypt (data.data(), data.data(), 513, 0));
}
} // namespace
