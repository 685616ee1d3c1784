// The process control on real processes: copies of a small helper program play
// the app (a tree of DamsulStudio.exe processes) and the updater (DamsulUpdater.exe
// below its parent of the same name, itself a child of the app). The updater sees
// only the processes below this test, so that nobody else's app is ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "common/files/executable_path.h"
#include "common/process/process_snapshot.h"
#include "common/process/process_spawn.h"
#include "common/testing/fakes.h"
#include "common/testing/process_sandbox.h"
#include "common/testing/temp_tree.h"
#include "updater/os.h"
#include "updater/process_control.h"
#include "updater/relaunch.h"
#include "updater/report.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace updater {
namespace {

namespace fs = std::filesystem;
using damsul::process_running;
using Clock = std::chrono::steady_clock;

/// Waits, for real, until `done` holds; false after `seconds`.
template <typename Condition>
bool within(double seconds, Condition done) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
  while (Clock::now() < deadline) {
    damsul::testing::reap_ended_children();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

/// The ids that the helpers recorded in `dir` as files named <role>_<pid>.
std::vector<std::uint32_t> recorded(const fs::path& dir, const std::string& role) {
  std::vector<std::uint32_t> pids;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(role + "_") && !name.ends_with(".tmp")) {
      pids.push_back(static_cast<std::uint32_t>(std::stoul(name.substr(role.size() + 1))));
    }
  }
  return pids;
}

class RealProcessesTest : public ::testing::Test {
 protected:
  RealProcessesTest() { damsul::testing::adopt_orphans(); }

  ~RealProcessesTest() override {
    // Every helper records itself at its start, so this ends all that were started.
    std::vector<std::uint32_t> started;
    for (const auto& dir : {root, pids}) {
      for (const char* role : {"app", "updater", "started"}) {
        for (const std::uint32_t pid : recorded(dir, role)) {
          damsul::terminate_process(pid);
          started.push_back(pid);
        }
      }
    }
    within(10, [&] { return std::none_of(started.begin(), started.end(), process_running); });
  }

  /// The helper program under `name` in the install root.
  void install(const char* name) {
    fs::path helper = damsul::executable_path().parent_path() / "process_test_helper";
    helper.replace_extension(damsul::executable_path().extension());
    fs::copy_file(helper, root / name);
  }

  damsul::testing::TempTree tree;
  fs::path root = tree.folder("install");
  fs::path pids = tree.folder("pids");
  fs::path internal = tree.folder("install/_internal");
};

TEST_F(RealProcessesTest, KillAppEndsTheAppTreeAndNeitherUpdaterProcess) {
  install("DamsulStudio.exe");
  install("DamsulUpdater.exe");
  // The app with two children and four grandchildren, and the updater chain.
  constexpr int kAppProcesses = 7;
  damsul::spawn_detached(
      root / "DamsulStudio.exe", pids,
      {"app", "2", "2", pids.string(), "updater", root.string(),
       std::to_string(damsul::current_process_id()), std::to_string(kAppProcesses)});

  ASSERT_TRUE(within(60, [&] { return fs::exists(pids / "result"); }));
  EXPECT_EQ(damsul::testing::read_file(pids / "result"), "True");

  const auto apps = recorded(pids, "app");
  EXPECT_EQ(apps.size(), static_cast<std::size_t>(kAppProcesses));
  for (const std::uint32_t pid : apps) {
    SCOPED_TRACE(pid);
    EXPECT_TRUE(within(10, [pid] { return !process_running(pid); }));
  }
  const auto updaters = recorded(pids, "updater");
  EXPECT_EQ(updaters.size(), 2u);
  for (const std::uint32_t pid : updaters) {
    SCOPED_TRACE(pid);
    EXPECT_TRUE(process_running(pid));
  }
  EXPECT_NE(damsul::testing::read_file(_log_path(root)).find("앱 종료 확인"), std::string::npos);
}

TEST_F(RealProcessesTest, RelaunchStartsTheAppOnItsOwnAndConfirmsIt) {
  install("DamsulStudio.exe");
#ifndef _WIN32
  // A descriptor that a careless start would hand down.
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 3);
#endif
  damsul::testing::ProcessSandbox sandbox(damsul::current_process_id());
  damsul::testing::CapturingSink console;
  Os replaced = os();
  replaced.processes = &sandbox;
  replaced.out = &console;
  bool confirmed = false;
  {
    ScopedOs scope(replaced);
    confirmed = relaunch(root);
  }
#ifndef _WIN32
  ::close(inheritable);
#endif
  EXPECT_TRUE(confirmed) << console.text;

  const auto started = recorded(root, "started");
  ASSERT_EQ(started.size(), 1u) << console.text;
  const std::string report =
      damsul::testing::read_file(root / ("started_" + std::to_string(started[0]) + ".txt"));
#ifdef _WIN32
  EXPECT_NE(report.find("console_processes=1\n"), std::string::npos) << report;
#else
  EXPECT_NE(report.find("session_leader=1\n"), std::string::npos) << report;
  EXPECT_NE(report.find("extra_descriptors=\n"), std::string::npos) << report;
#endif
}

TEST_F(RealProcessesTest, ToolsListAndEndOneRealProcess) {
  install("DamsulStudio.exe");
  const std::uint32_t pid = damsul::spawn_detached(root / "DamsulStudio.exe", root);
  ASSERT_TRUE(within(30, [&] { return !recorded(root, "started").empty(); }));
  const SystemTools& tools = native_tools();

  // Wine's tasklist prints nothing at all; real Windows and procps list the process.
  const std::string listing = damsul::run_tool(tools.list_process(pid)).output;
  if (!listing.empty()) {
    EXPECT_TRUE(tools.shows_process(listing, pid)) << listing;
    EXPECT_TRUE(tools.shows_app_process(damsul::run_tool(tools.list_app_processes()).output));
  }

  // Only the tool that ends one id runs for real: the others reach beyond this test.
  damsul::run_tool(tools.end_process(pid));
  EXPECT_TRUE(within(20, [pid] { return !process_running(pid); }));
  EXPECT_FALSE(tools.shows_process(damsul::run_tool(tools.list_process(pid)).output, pid));
}

}  // namespace
}  // namespace updater
