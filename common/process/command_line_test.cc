/*
 * Checks the parser against one set of five options: a required url, an optional version, integer
 * verbose-level and pid, and a dry-run flag. It covers the accepted forms, the exact error
 * messages, and the help and usage output.
 */
#include "common/process/command_line.h"

#include <gtest/gtest.h>

namespace damsul {
namespace {

CommandLineParser parser() {
  // Fields in OptionSpec order: name, value name, help, required, integer, default, flag.
  return CommandLineParser("Tool.exe", {{"url", "URL", "address", true, false, ""},
                                        {"version", "VERSION", "version", false, false, ""},
                                        {"verbose-level", "N", "chatter", false, true, "0"},
                                        {"pid", "PID", "process id", false, true, "0"},
                                        {"dry-run", "", "change nothing", false, false, "", true}});
}

TEST(CommandLineTest, AcceptedForms) {
  const struct {
    std::vector<std::string> args;
    // A case names only the values it checks; a name absent from the parsed values makes at()
    // throw and fails the test.
    std::map<std::string, std::string> expected;  // only the values checked
  } cases[] = {
      {{"--url", "u"}, {{"url", "u"}, {"pid", "0"}, {"version", ""}}},
      {{"--url=u=v"}, {{"url", "u=v"}}},
      {{"--u=x"}, {{"url", "x"}}},
      {{"--url", "a", "--pid", "7", "--url", "b"}, {{"url", "b"}, {"pid", "7"}}},
      {{"--pid", "-3", "--url", "u"}, {{"pid", "-3"}}},
      {{"--url", "u", "--version=--version"}, {{"version", "--version"}}},
      {{"--url", "u", "--version="}, {{"version", ""}}},
      {{"--url", "C:\\a b\\c"}, {{"url", "C:\\a b\\c"}}},
      {{"--url", "u"}, {{"dry-run", ""}}},
      {{"--dry-run", "--url", "u"}, {{"dry-run", "1"}, {"url", "u"}}},
      {{"--url", "u", "--dry"}, {{"dry-run", "1"}}},
  };
  // "--u=x" resolves to url because no other option starts with "u", and "--dry" resolves to the
  // flag the same way.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedCommandLine parsed = parser().parse(c.args);
    EXPECT_FALSE(parsed.help_requested);
    for (const auto& [name, value] : c.expected) EXPECT_EQ(parsed.values.at(name), value) << name;
  }
}

// Messages are compared word for word, so any change to their wording must change these cases too.
TEST(CommandLineTest, Errors) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "the following arguments are required: --url"},
      {{"--url", "u", "--pid", "12ab"}, "argument --pid: invalid int value: '12ab'"},
      {{"--url", "u", "--bogus", "1"}, "unrecognized arguments: --bogus"},
      {{"--url", "u", "stray"}, "unrecognized arguments: stray"},
      {{"--url"}, "argument --url: expected one argument"},
      // A value that looks like an option needs the "=" form.
      {{"--url", "u", "--version", "--version"}, "argument --version: expected one argument"},
      {{"--url", "u", "--v", "1"}, "ambiguous option: --v could match --version, --verbose-level"},
      {{"--url", "u", "-x"}, "unrecognized arguments: -x"},
      // A flag never takes the next argument or a value of its own.
      {{"--url", "u", "--dry-run=1"}, "argument --dry-run: ignored explicit argument '1'"},
      {{"--dry-run", "u"}, "unrecognized arguments: u"},
  };
  // The ambiguity message lists its candidates in declaration order: version before verbose-level.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    try {
      // "--dry-run u" fails on "u" because a flag never consumes the next argument.
      parser().parse(c.args);
      ADD_FAILURE() << "parsed";
    } catch (const CommandLineError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(CommandLineTest, HelpWinsAndUsageNamesEveryOption) {
  EXPECT_TRUE(parser().parse({"-h"}).help_requested);
  EXPECT_TRUE(parser().parse({"--help"}).help_requested);
  // Help is seen before the bogus option is reached, so no error is thrown.
  EXPECT_TRUE(parser().parse({"-h", "--bogus"}).help_requested);
  // The flag shows without a value name because written_form leaves it out for flags.
  EXPECT_EQ(parser().usage_line(),
            "usage: Tool.exe [-h] --url URL [--version VERSION] [--verbose-level N] [--pid PID] "
            "[--dry-run]");
  EXPECT_NE(parser().option_lines().find("  --pid PID  process id\n"), std::string::npos);
  EXPECT_NE(parser().option_lines().find("  --dry-run  change nothing\n"), std::string::npos);
}

}  // namespace
}  // namespace damsul
