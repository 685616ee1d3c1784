/*
 * Checks md5_hex against fixed digests: first the RFC 1321 test inputs, then runs of 'x' whose
 * lengths sit around the padding and block boundaries, where a wrong pad or length field would
 * change the digest. Each case runs under SCOPED_TRACE, so a failure names the input or length
 * that broke.
 */
#include "common/text/md5.h"

#include <gtest/gtest.h>

namespace damsul {
namespace {

TEST(Md5Test, Rfc1321Vectors) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(md5_hex(c.input), c.digest);
  }
}

// Lengths 55 and 56 straddle the point where the 8-byte length still fits in the final block (55 +
// 1 pad byte + 8 = 64, while 56 needs 65 and so a second block). 63, 64 and 65 straddle one whole
// block, and 119 and 120 hit the same edge one block later.
TEST(Md5Test, PaddingEdgesMatchTheSystemTool) {
  // 'x' repeated around the 56-byte padding edge and the 64-byte block (md5sum).
  const struct {
    std::size_t length;
    const char* digest;
  } cases[] = {
      {55, "04364420e25c512fd958a70738aa8f72"},  {56, "668a72d5ba17f08e62dabcafad6db14b"},
      {63, "7dc2ca208106a2f703567bdff99d8981"},  {64, "c1bb4f81d892b2d57947682aeb252456"},
      {65, "1bc932052302d074bdec39795fe00cf6"},  {119, "ab347a5f68c8a443cfcddc633f12c24f"},
      {120, "fb98667f98096de92620b64f46e1c5b5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(md5_hex(std::string(c.length, 'x')), c.digest);
  }
}

}  // namespace
}  // namespace damsul
