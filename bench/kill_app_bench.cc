// Wall time until an app tree of 211 real processes (1 + 14 + 196) is gone:
// kill_app, which walks the process list, beside `pkill -KILL -f` on a pattern that
// matches exactly this tree. The processes are copies of the test helper named
// DamsulStudio.exe, and kill_app sees only this program's own descendants, so no
// other app on the machine is touched.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/process/process_snapshot.h"
#include "common/process/process_spawn.h"
#include "common/testing/process_sandbox.h"
#include "common/testing/temp_tree.h"
#include "updater/os.h"
#include "updater/process_control.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kTreeSize = 1 + 14 + 14 * 14;

class NullSink : public damsul::TextSink {
 public:
  void write(std::string_view) override {}
};

/// Sleeps for real and notes when the first wait began: the end of the first pass.
class TimingSleeper : public damsul::Sleeper {
 public:
  void sleep(double seconds) override {
    if (!first_wait) first_wait = Clock::now();
    damsul::real_sleeper().sleep(seconds);
  }
  std::optional<Clock::time_point> first_wait;
};

struct Tree {
  std::uint32_t root_pid = 0;
  std::vector<std::uint32_t> pids;
};

Tree start_tree(const fs::path& install, const fs::path& dir) {
  Tree tree;
  tree.root_pid =
      damsul::spawn_detached(install / "DamsulStudio.exe", dir, {"app", "2", "14", dir.string()});
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < deadline) {
    tree.pids.clear();
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("app_")) tree.pids.push_back(std::stoul(name.substr(4)));
    }
    if (tree.pids.size() >= kTreeSize) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return tree;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Seconds from `start` until every process of the tree has ended.
double until_gone(const Tree& tree, Clock::time_point start) {
  for (;;) {
    damsul::testing::reap_ended_children();
    if (std::none_of(tree.pids.begin(), tree.pids.end(), damsul::process_running)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 3;
  damsul::testing::adopt_orphans();
  damsul::testing::TempTree work;
  const fs::path install = work.folder("install");
  work.folder("install/_internal");
  fs::copy_file(DAMSUL_PROCESS_TEST_HELPER, install / "DamsulStudio.exe");

  damsul::testing::ProcessSandbox sandbox(damsul::current_process_id());
  NullSink quiet;
  updater::os().processes = &sandbox;
  updater::os().out = &quiet;
  TimingSleeper sleeper;
  updater::os().sleeper = &sleeper;

  for (int round = 1; round <= rounds; ++round) {
    {
      const fs::path dir = work.folder("kill_app_" + std::to_string(round));
      const Tree tree = start_tree(install, dir);
      sleeper.first_wait.reset();
      const auto start = Clock::now();
      const bool gone = updater::kill_app(install, tree.root_pid);
      const double returned = seconds_since(start);
      const double first_pass =
          sleeper.first_wait ? std::chrono::duration<double>(*sleeper.first_wait - start).count()
                             : returned;
      std::printf(
          "kill_app       round %d: %zu processes, first pass %.3f s, returned %s after %.3f s, "
          "all gone after %.3f s\n",
          round, tree.pids.size(), first_pass, gone ? "True" : "False", returned,
          until_gone(tree, start));
    }
    {
      const fs::path dir = work.folder("pkill_" + std::to_string(round));
      const Tree tree = start_tree(install, dir);
      const auto start = Clock::now();
      damsul::run_tool({"pkill", "-KILL", "-f", dir.string()});
      const double returned = seconds_since(start);
      std::printf(
          "pkill -KILL -f round %d: %zu processes, returned after %.3f s, all gone after %.3f s\n",
          round, tree.pids.size(), returned, until_gone(tree, start));
    }
  }
  return 0;
}
