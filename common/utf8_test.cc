/*
 * Tests the sanitizing, UTF-16 and path helpers from common/utf8.h. Each consumed bad byte becomes
 * one U+FFFD, Korean and emoji text survive a round trip, unpaired surrogates are replaced, and
 * Korean path components split back intact.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

namespace damsul {
namespace {

TEST(Utf8Test, SanitizeKeepsValidTextAndReplacesTheRest) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"한글 ✓ 😀", "한글 ✓ 😀"},
      {"a\xffz", "a\xEF\xBF\xBDz"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"cut \xEA\xB0", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},          // truncated at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitize_utf8(c.in), c.out);
  }
}

TEST(Utf8Test, Utf16RoundTripAndUnpairedSurrogates) {
  const std::string text = "업데이트 😀 C:\\담슬";
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
  // 0xF600, which is U+1F600 less 0x10000, gives 0x3D above the ten-bit cut and 0x200 below it,
  // hence D83D and DE00.
  EXPECT_EQ(utf8_to_utf16("😀"), (std::u16string{0xD83D, 0xDE00}));
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xD800, u'b'}),
            "a\xEF\xBF\xBD"
            "b");
  // A lone low surrogate with nothing before it is replaced too.
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDC00}), "\xEF\xBF\xBD");
}

TEST(Utf8Test, PathsKeepTheirKoreanNames) {
  const auto p = utf8_to_path("담슬/앱");
  EXPECT_EQ(path_to_utf8(p.filename()), "앱");
  EXPECT_EQ(path_to_utf8(p.parent_path()), "담슬");
}

}  // namespace
}  // namespace damsul
