/*
 * Tests the UTF-8 helpers. Sanitizing keeps valid text and turns each consumed bad byte into
 * U+FFFD, UTF-16 conversion round-trips and replaces unpaired surrogates, paths keep non-ASCII
 * names, and console controls are escaped while ordinary text stays. Each table-driven case is
 * traced by its input or name.
 */
#include "common/text/utf8.h"

#include <gtest/gtest.h>

namespace damsul {
namespace {

// The expected outputs count one replacement per consumed byte: two for the overlong pair, three
// for the encoded surrogate, and two for the truncated tail.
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
  // U+1F600 minus 0x10000 is 0xF600. Its top ten bits, 0x3D, and its low ten bits, 0x200, give the
  // pair D83D DE00.
  EXPECT_EQ(utf8_to_utf16("😀"), (std::u16string{0xD83D, 0xDE00}));
  // A high surrogate followed by 'b' becomes one U+FFFD, and 'b' is kept. The literal is split
  // because a hex escape would otherwise absorb the 'b'.
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0xD800, u'b'}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDC00}), "\xEF\xBF\xBD");
}

TEST(Utf8Test, PathsKeepTheirKoreanNames) {
  // The path is built from UTF-8 and read back, which on Windows goes through wide text in both
  // directions.
  const auto p = utf8_to_path("담슬/앱");
  EXPECT_EQ(path_to_utf8(p.filename()), "앱");
  EXPECT_EQ(path_to_utf8(p.parent_path()), "담슬");
}

}  // namespace
}  // namespace damsul

namespace damsul {
namespace {

// What could redraw a console or a log reaches neither as it came.
TEST(EscapeControlCharactersTest, EveryConsoleControlIsWrittenOut) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"escape sequence", "a\x1b[2Jb", "a\\x1b[2Jb"},
      {"carriage return", "ok\rFAKE", "ok\\x0dFAKE"},
      {"bell", "x\ay", "x\\x07y"},
      {"window title", "\x1b]0;owned\a", "\\x1b]0;owned\\x07"},
      {"line feed", "1\n2", "1\\x0a2"},
      {"C1 control sequence introducer",
       "a\xc2\x9b"
       "2Jb",
       "a\\x9b2Jb"},
      {"right-to-left override", "abc\xe2\x80\xaetxt.exe", "abc\\u202etxt.exe"},
      {"first strong isolate", "\xe2\x81\xa8x", "\\u2068x"},
      {"Korean and accents stay", "업데이트 café", "업데이트 café"},
      {"a lone lead byte stays for the console to replace", "a\xe2", "a\xe2"},
  };
  // The last case shows that a cut-off sequence is copied as it is here, unlike in sanitize_utf8,
  // which replaces it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escape_control_characters(c.text), c.shown);
  }
}

}  // namespace
}  // namespace damsul
