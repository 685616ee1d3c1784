/*
 * Checks the two functions of usage.h. A table of argument lists shows that only the exact "-h" or
 * "--help" asks for the help, and that "--whisper-worker" anywhere in the list suppresses it. A
 * second test checks that the usage text begins with its usage line and names each option.
 */
#include "launcher/usage.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(UsageTest, HelpIsAskedByEitherFormUnlessTheWorkerRuns) {
  const struct {
    std::vector<std::string> args;
    bool help;
  } cases[] = {
      {{"-h"}, true},
      {{"--help"}, true},
      {{"--check-update", "--help"}, true},
      {{}, false},
      {{"--helpme", "-hh", "help"}, false},
      // The worker's arguments are the worker's.
      {{"--whisper-worker", "--help"}, false},
      {{"-h", "--whisper-worker"}, false},
  };
  for (const auto& c : cases) {
    // Prints the argument list when a row fails, so the failing case can be found in the table.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(help_requested(c.args), c.help);
  }
}

TEST(UsageTest, UsageNamesEveryOption) {
  const std::string text = usage_text();
  // rfind from position 0 can only match at the start, so this checks the text begins with the
  // usage line rather than merely containing it.
  EXPECT_EQ(text.rfind("사용법: DamsulStudio.exe", 0), 0u);
  for (const char* option :
       {"-h, --help", "--build-version", "--check-update", "--whisper-worker", "--in-rollout"}) {
    EXPECT_NE(text.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace launcher
