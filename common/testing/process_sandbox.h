// Real processes, confined to one process tree, for tests that end processes by
// image name on a machine that other people's programs share.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "common/process/processes.h"

namespace damsul::testing {

/// The real process seam seen through a filter: snapshots list only `root` and its
/// descendants, and only processes of the last snapshot can be ended. System tools
/// are refused (they would reach beyond the tree); starting processes is real.
class ProcessSandbox : public Processes {
 public:
  explicit ProcessSandbox(std::uint32_t root) : root_(root) {}

  std::vector<ProcessRecord> snapshot() override;
  std::uint64_t start_time(std::uint32_t pid) override { return process_start_time(pid); }
  std::uint32_t own_pid() override { return current_process_id(); }
  bool terminate(std::uint32_t pid) override;
  ToolRun run_tool(const std::vector<std::string>& command) override;
  void spawn_detached(const path& program, const path& working_folder) override {
    damsul::spawn_detached(program, working_folder);
  }
  void shell_open(const path& file) override { damsul::shell_open(file); }

 private:
  std::uint32_t root_;
  std::unordered_set<std::uint32_t> members_;
};

/// POSIX: this process adopts the orphans among its descendants, so that they stay
/// in its tree and can be reaped here. Windows: nothing to do.
void adopt_orphans();

/// POSIX: collects the exit status of every ended child, so that no zombie remains.
/// Windows: nothing to do.
void reap_ended_children();

}  // namespace damsul::testing
