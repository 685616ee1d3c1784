/*
 * Tests Windows argument quoting. Plain arguments stay bare, and others are wrapped in double
 * quotes, with backslashes doubled only before a quote or the closing quote. The program path is
 * quoted without any escaping.
 */
#include "common/windows/windows_command_line.h"

#include <gtest/gtest.h>

namespace damsul {
namespace {

// An empty argument becomes a pair of quotes, so it still counts as one argument. The trailing
// backslash of the Program Files case is doubled because the closing quote follows it. a, two
// backslashes, a quote, b gets five backslashes before its quote: the two doubled, plus one for
// the quote.
TEST(WindowsCommandLineTest, ArgumentsComeBackUnchanged) {
  // The right column is what the C runtime's splitting must turn back into the left.
  const struct {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"/F", "/F"},
      {"", "\"\""},
      {"IMAGENAME eq DamsulStudio.exe", "\"IMAGENAME eq DamsulStudio.exe\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"C:\\no\\blanks", "C:\\no\\blanks"},
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(quote_windows_argument(c.arg), c.quoted);
  }
}

// The program is wrapped in quotes as it is, while the later arguments are quoted only when they
// hold a blank or a quote.
TEST(WindowsCommandLineTest, ProgramIsAlwaysQuotedAndNeverEscaped) {
  EXPECT_EQ(windows_command_line({"C:\\Program Files\\Damsul\\DamsulStudio.exe"}),
            "\"C:\\Program Files\\Damsul\\DamsulStudio.exe\"");
  EXPECT_EQ(windows_command_line(
                {"C:\\Windows\\system32\\tasklist.exe", "/FI", "PID eq 12", "/FO", "CSV", "/NH"}),
            "\"C:\\Windows\\system32\\tasklist.exe\" /FI \"PID eq 12\" /FO CSV /NH");
}

}  // namespace
}  // namespace damsul
