#include "updater/system_tools.h"

#include <gtest/gtest.h>

#include "updater/tool_recordings.h"

namespace updater {
namespace {

using namespace ::updater::testing;

TEST(SystemToolsTest, WindowsCommandLines) {
  const SystemTools& tools = windows_tools();
  EXPECT_EQ(tools.end_process(123), (Command{"taskkill", "/F", "/PID", "123"}));
  EXPECT_EQ(tools.end_app_processes(true),
            (Command{"taskkill", "/F", "/T", "/IM", "DamsulStudio.exe"}));
  EXPECT_EQ(tools.end_app_processes(false), (Command{"taskkill", "/F", "/IM", "DamsulStudio.exe"}));
  EXPECT_EQ(tools.list_app_processes(),
            (Command{"tasklist", "/FI", "IMAGENAME eq DamsulStudio.exe"}));
  EXPECT_EQ(tools.list_process(123),
            (Command{"tasklist", "/FI", "PID eq 123", "/FO", "CSV", "/NH"}));
}

TEST(SystemToolsTest, PosixCommandLines) {
  const SystemTools& tools = posix_tools();
  const std::string pattern = "(.*/)?DamsulStudio\\.exe( .*)?";
  EXPECT_EQ(tools.end_process(123), (Command{"kill", "-KILL", "123"}));
  EXPECT_EQ(tools.end_app_processes(true), (Command{"pkill", "-KILL", "-x", "-f", pattern}));
  EXPECT_EQ(tools.end_app_processes(false), tools.end_app_processes(true));
  EXPECT_EQ(tools.list_app_processes(), (Command{"pgrep", "-a", "-x", "-f", pattern}));
  EXPECT_EQ(tools.list_process(123), (Command{"ps", "-p", "123", "-o", "pid="}));
}

TEST(SystemToolsTest, ProcessListingShowsOnlyTheWholeId) {
  const struct {
    const char* name;
    const SystemTools& tools;
    const char* output;
    std::uint32_t pid;
    bool shown;
  } cases[] = {
      {"windows: the id column", windows_tools(), kTasklistCsvPid123, 123, true},
      {"windows: 12 is no part of 123", windows_tools(), kTasklistCsvPid123, 12, false},
      {"windows: 23 is no part of 123", windows_tools(), kTasklistCsvPid123, 23, false},
      {"windows: no match", windows_tools(), kTasklistNoMatch, 123, false},
      {"windows: nothing printed", windows_tools(), "", 123, false},
      {"posix: the id", posix_tools(), kPsPid123, 123, true},
      {"posix: 12 is no part of 123", posix_tools(), kPsPid123, 12, false},
      {"posix: nothing printed", posix_tools(), "", 123, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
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
    EXPECT_EQ(windows_tools().shows_app_process(c.output), c.shown);
  }
}

}  // namespace
}  // namespace updater
