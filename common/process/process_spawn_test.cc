/*
 * Tests process_spawn.h on real system programs. A shell command that writes to both streams and
 * exits with 3 checks what run_tool captures. A detached shell records its working folder to a
 * file, and a long sleeper is terminated and watched until it ends. Missing tools and programs
 * must throw OsError, and terminate_process must refuse ids that name no single process.
 */
#include "common/process/process_spawn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/base/error.h"
#include "common/process/process_snapshot.h"
#include "common/testing/process_sandbox.h"
#include "common/testing/temp_tree.h"

namespace damsul {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// Writes "out" to standard output and "err" to standard error, then exits with 3; only the first
// line and the status should reach ToolRun.
const std::vector<std::string> kTalkingTool = {"cmd", "/c", "echo out& echo err 1>&2& exit /b 3"};
// cmd's echo ends lines with CR LF, while the shell's echo ends them with LF.
const char* const kTalkingToolOutput = "out\r\n";
#else
const std::vector<std::string> kTalkingTool = {"sh", "-c", "echo out; echo err >&2; exit 3"};
const char* const kTalkingToolOutput = "out\n";
#endif

/// Waits, for real, until a process has ended; false after `seconds`.
bool ended_within(std::uint32_t pid, double seconds) {
  // Polls every 20 ms until the deadline; each round first calls testing::reap_ended_children,
  // then asks process_running.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    testing::reap_ended_children();
    if (!process_running(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(RunToolTest, CapturesStandardOutputAndExitStatusOnly) {
  const ToolRun run = run_tool(kTalkingTool);
  EXPECT_EQ(run.output, kTalkingToolOutput);
  EXPECT_EQ(run.exit_code, 3);
}

TEST(RunToolTest, MissingToolIsAnOsError) {
  EXPECT_THROW(run_tool({"no-such-tool-anywhere"}), OsError);
}

TEST(SpawnDetachedTest, RunsInTheGivenFolder) {
  testing::TempTree tree;
  // A folder name containing a space checks that the folder reaches the child intact.
  const fs::path folder = tree.folder("work folder");
#ifdef _WIN32
  const fs::path program = "C:\\windows\\system32\\cmd.exe";
  const std::vector<std::string> args = {"/c", "cd > here.txt"};
#else
  const fs::path program = "/bin/sh";
  const std::vector<std::string> args = {"-c", "pwd > here.txt"};
#endif
  const std::uint32_t pid = spawn_detached(program, folder, args);
  EXPECT_TRUE(ended_within(pid, 20));
  std::string shown = testing::read_file(folder / "here.txt");
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  // equivalent compares the file system objects, so two spellings of the same folder still match.
  EXPECT_TRUE(fs::equivalent(shown, folder)) << shown;
}

TEST(SpawnDetachedTest, TerminatedProcessEnds) {
  testing::TempTree tree;
#ifdef _WIN32
  const fs::path program = "C:\\windows\\system32\\ping.exe";
  // Runs for about a minute, so it is still alive when checked and ends early only by being
  // terminated.
  const std::vector<std::string> args = {"-n", "60", "127.0.0.1"};
#else
  const fs::path program = "/bin/sleep";
  const std::vector<std::string> args = {"60"};
#endif
  const std::uint32_t pid = spawn_detached(program, tree.root(), args);
  EXPECT_TRUE(process_running(pid));
  EXPECT_TRUE(terminate_process(pid));
  EXPECT_TRUE(ended_within(pid, 20));
}

TEST(SpawnDetachedTest, MissingProgramIsAnOsError) {
  testing::TempTree tree;
  EXPECT_THROW(spawn_detached(tree / "absent.exe", tree.root()), OsError);
}

TEST(TerminateProcessTest, RefusesIdsThatNameNoSingleProcess) {
  EXPECT_FALSE(terminate_process(0));
  // This id is beyond INT_MAX, so POSIX refuses it before calling kill.
  EXPECT_FALSE(terminate_process(4'000'000'001u));
}

}  // namespace
}  // namespace damsul
