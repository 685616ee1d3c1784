/*
 * Checks the exact command lines of both tool sets built from fixed users, the native set built
 * for this process's user, and how both sets read recorded tool output. Both sets are plain data,
 * so every build checks the Windows and POSIX forms alike.
 */
#include "updater/system_tools.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "common/process/process_snapshot.h"
#include "updater/tool_recordings.h"

namespace updater {
namespace {

using namespace ::updater::testing;

// Fixed users make the expected commands exact: a domain-qualified name for Windows, a decimal
// user id for POSIX.
const WindowsTools kWindows("PC\\anna");
const PosixTools kPosix("1000");

// Every tool that ends or lists by image name, or lists an id, carries the user's
// filter; only the end of one id, which the caller saw as the user's, does not.
TEST(SystemToolsTest, CommandLines) {
  // With -x -f the pattern must match the whole command line: an optional folder, the executable,
  // then optional arguments.
  const std::string pattern = "(.*/)?DamsulStudio\\.exe( .*)?";
  const std::string anna = "USERNAME eq PC\\anna";
  const struct {
    const char* name;
    Command command;
    Command expected;
  } cases[] = {
      {"windows: one id", kWindows.end_process(123), {"taskkill", "/F", "/PID", "123"}},
      {"windows: the app with its trees",
       kWindows.end_app_processes(true),
       {"taskkill", "/F", "/T", "/IM", "DamsulStudio.exe", "/FI", anna}},
      {"windows: the app alone",
       kWindows.end_app_processes(false),
       {"taskkill", "/F", "/IM", "DamsulStudio.exe", "/FI", anna}},
      {"windows: list the app",
       kWindows.list_app_processes(),
       {"tasklist", "/FI", "IMAGENAME eq DamsulStudio.exe", "/FI", anna}},
      {"windows: list one id",
       kWindows.list_process(123),
       {"tasklist", "/FI", "PID eq 123", "/FI", anna, "/FO", "CSV", "/NH"}},
      {"posix: one id", kPosix.end_process(123), {"kill", "-KILL", "123"}},
      {"posix: the app (no tree form)",
       kPosix.end_app_processes(true),
       {"pkill", "-KILL", "-U", "1000", "-x", "-f", pattern}},
      {"posix: the app alone",
       kPosix.end_app_processes(false),
       {"pkill", "-KILL", "-U", "1000", "-x", "-f", pattern}},
      {"posix: list the app",
       kPosix.list_app_processes(),
       {"pgrep", "-a", "-U", "1000", "-x", "-f", pattern}},
      {"posix: list one id", kPosix.list_process(123), {"ps", "-p", "123", "-o", "pid=,ruid="}},
  };
  // The two POSIX end commands are equal because the flag for whole trees is ignored there; only
  // the one-id ends carry no user filter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.command, c.expected);
  }
}

TEST(SystemToolsTest, NativeToolsAreThoseOfThisProcesssUser) {
  const SystemTools& tools = native_tools();
#ifdef _WIN32
  const Command listing = tools.list_app_processes();
  // The program, two filter switches and their values; the last value is this user's filter, and
  // its backslash shows the DOMAIN\name form.
  ASSERT_EQ(listing.size(), 5u);
  EXPECT_EQ(listing[4], "USERNAME eq " + damsul::current_user());
  EXPECT_NE(listing[4].find('\\'), std::string::npos) << "DOMAIN\\name: " << listing[4];
#else
  // On POSIX the user is the real user id from getuid, in decimal.
  EXPECT_EQ(tools.list_app_processes(), (Command{"pgrep", "-a", "-U", std::to_string(::getuid()),
                                                 "-x", "-f", "(.*/)?DamsulStudio\\.exe( .*)?"}));
#endif
}

TEST(SystemToolsTest, ProcessListingShowsOnlyTheWholeIdOfTheUser) {
  const struct {
    const char* name;
    const SystemTools& tools;
    const char* output;
    std::uint32_t pid;
    bool shown;
  } cases[] = {
      {"windows: the id column", kWindows, kTasklistCsvPid123, 123, true},
      {"windows: 12 is no part of 123", kWindows, kTasklistCsvPid123, 12, false},
      {"windows: 23 is no part of 123", kWindows, kTasklistCsvPid123, 23, false},
      {"windows: no match", kWindows, kTasklistNoMatch, 123, false},
      {"windows: nothing printed", kWindows, "", 123, false},
      {"posix: the id", kPosix, kPsPid123, 123, true},
      {"posix: 12 is no part of 123", kPosix, kPsPid123, 12, false},
      {"posix: the id of another user", kPosix, kPsPid123OfRoot, 123, false},
      {"posix: the user id is no process id", kPosix, kPsPid123, 1000, false},
      {"posix: nothing printed", kPosix, "", 123, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Windows matches the id only as a whole quoted CSV column, so 12 or 23 is not found in 123;
    // POSIX needs a line of exactly two words whose id and user id both match.
    EXPECT_EQ(c.tools.shows_process(c.output, c.pid), c.shown);
  }
}

TEST(SystemToolsTest, AppListingMatchesTheImageNameInAnyCase) {
  const struct {
    const char* output;
    bool shown;
  } cases[] = {
      {kTasklistTwoApps, true},
      {kTasklistUpperCaseApp, true},
      {kTasklistNoMatch, false},
      {kPgrepTwoApps, true},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // shows_app_process lives in the base class, so the Windows set reads pgrep output too; the
    // image name counts in any case, and empty output shows nothing.
    EXPECT_EQ(kWindows.shows_app_process(c.output), c.shown);
  }
}

}  // namespace
}  // namespace updater
