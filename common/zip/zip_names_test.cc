/*
 * Table-driven tests of the three name functions. Each case pairs an input with its expected
 * result, and SCOPED_TRACE labels any failure with the input.
 */
#include "common/zip/zip_names.h"

#include <gtest/gtest.h>

namespace damsul {
namespace {

// Joins the components with '/' so that a whole list compares as one string; an empty list gives
// "".
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) text += '/';
    text += part;
  }
  return text;
}

// Covers plain and multibyte UTF-8 passing through unchanged, and high bytes and a broken UTF-8
// pair falling back to code page 437.
TEST(ZipNamesTest, DecodesUtf8AsItIsAndAnythingElseAsCodePage437) {
  const struct {
    std::string stored, expected;
  } cases[] = {
      {"main.py", "main.py"},
      {"pkg/\xED\x95\x9C\xEA\xB8\x80.txt", "pkg/\xED\x95\x9C\xEA\xB8\x80.txt"},  // 한글
      {"\x80\x81\xE1", "\xC3\x87\xC3\xBC\xC3\x9F"},                              // Çüß
      {"\xC3\x28", "\xE2\x94\x9C("},  // a broken UTF-8 pair: ├(
      {"\xFF", "\xC2\xA0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(decode_member_name(c.stored), c.expected);
  }
}

// The cases include traversal attempts. ".." parts are dropped, never resolved, so "a/../../b"
// gives "a/b" and names with nothing left give "".
TEST(ZipNamesTest, KeepsEveryComponentBelowTheTargetFolder) {
  const struct {
    std::string name, expected;
  } cases[] = {
      {"main.py", "main.py"},
      {"a/b/c.txt", "a/b/c.txt"},
      {"dir/", "dir"},
      {"../x", "x"},
      {"../../../x", "x"},
      {"a/../../b", "a/b"},
      {"./a/./b", "a/b"},
      {"a//b", "a/b"},
      {"C:/x", "x"},
      {"c:x", "x"},
      {"C:\\x\\y", "x/y"},
      {"/x", "x"},
      {"\\x", "x"},
      {"//server/share/x", "server/share/x"},
      {"a/C:/b", "a/C_/b"},
      {"x/.../y", "x/___/y"},
      {"..", ""},
      {"/", ""},
      {"C:", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(joined(extraction_components(c.name)), c.expected);
  }
}

// Covers forbidden characters, trailing dots and spaces, and device names in any case with
// extensions. Near misses such as "com10" and "console" must stay unchanged.
TEST(ZipNamesTest, MapsNamesWindowsCannotHold) {
  const struct {
    std::string component, expected;
  } cases[] = {
      {"main.py", "main.py"}, {".hidden", ".hidden"},    {"\xED\x95\x9C.txt", "\xED\x95\x9C.txt"},
      {"a<b>c", "a_b_c"},     {"q:\"|?*", "q_____"},     {"tab\there", "tab_here"},
      {"dot.", "dot_"},       {"space ", "space_"},      {"a. .", "a___"},
      {"con", "_con"},        {"CON.txt", "_CON.txt"},   {"Con .txt", "_Con .txt"},
      {"CON.", "CON_"},       {"nul", "_nul"},           {"aux.tar.gz", "_aux.tar.gz"},
      {"com1", "_com1"},      {"LPT9.log", "_LPT9.log"}, {"COM\xC2\xB9", "_COM\xC2\xB9"},  // COM¹
      {"conin$", "_conin$"},  {"com10", "com10"},        {"console", "console"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component);
    EXPECT_EQ(windows_safe_name(c.component), c.expected);
  }
}

}  // namespace
}  // namespace damsul
