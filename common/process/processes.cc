/*
 * SystemProcesses implements the Processes interface by forwarding each method to the matching
 * free function, and real_processes hands out one shared instance of it.
 */
#include "common/process/processes.h"

namespace damsul {
namespace {

class SystemProcesses : public Processes {
 public:
  std::vector<ProcessRecord> snapshot() override { return process_snapshot(); }
  std::uint64_t start_time(std::uint32_t pid) override { return process_start_time(pid); }
  std::uint32_t own_pid() override { return current_process_id(); }
  bool terminate(std::uint32_t pid) override { return terminate_process(pid); }
  ToolRun run_tool(const std::vector<std::string>& command) override {
    // The damsul:: prefix is needed, because unqualified the name would find this member and call
    // itself.
    return damsul::run_tool(command);
  }
  void spawn_detached(const path& program, const path& working_folder) override {
    // Called without arguments, and the returned id is dropped because the interface returns
    // nothing.
    damsul::spawn_detached(program, working_folder);
  }
  void shell_open(const path& file) override { damsul::shell_open(file); }
};

}  // namespace

Processes& real_processes() {
  // A function-local static: built on the first call, then the same object for every caller.
  static SystemProcesses processes;
  return processes;
}

}  // namespace damsul
