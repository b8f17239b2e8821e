/*
 * Feeds the seven texts of the standard MD5 suite to one Md5 object, first whole and then in
 * pieces, and checks the lowercase hex digest and ok() after each run.
 */
#include "base/Md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace varno
{
namespace
{
juce::String hexOf (const Md5::Digest& digest)
{
    return juce::String::toHexString (digest.data(), (int) digest.size(), 0);
}

// The test suite of the MD5 definition (RFC 1321), each text given whole and in uneven pieces.
TEST (Md5, MatchesTheDefinitionsSuiteWholeAndInPieces)
{
    const struct
    {
        std::string text;
        const char* digest;
    } cases[] = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f" },
        { "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
          "57edf4a22be3c955ac49da2e2107b67a" },
    };
    // One object serves all cases; the reset before each run keeps earlier texts out of the
    // digest.
    Md5 md5;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        md5.reset();
        md5.update (c.text.data(), c.text.size());
        EXPECT_EQ (hexOf (md5.finish()), c.digest);
        EXPECT_TRUE (md5.ok());

        md5.reset();
        // Pieces grow 1, 3, 7, 15, 31, 63 bytes, each capped by what is left: the 80-digit text
        // ends with a 23-byte piece, and the empty text makes no update call at all.
        for (size_t at = 0, piece = 1; at < c.text.size(); at += piece, piece = piece * 2 + 1)
            md5.update (c.text.data() + at, std::min (piece, c.text.size() - at));
        EXPECT_EQ (hexOf (md5.finish()), c.digest);
        EXPECT_TRUE (md5.ok());
    }
}
} // namespace
} // namespace varno
