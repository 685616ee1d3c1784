// A process table for the updater's tests: processes that end when told to (unless
// marked unkillable), an unreadable list on demand, scripted system tools, and a
// record of every action.
#pragma once

#include <cerrno>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/process/processes.h"
#include "common/windows/windows_command_line.h"
#include "updater/process_targets.h"
#include "updater/system_tools.h"

namespace updater::testing {

class FakeProcesses : public damsul::Processes {
 public:
  /// Live processes, in the order a snapshot lists them.
  ProcessSnapshot table;
  /// While true, every snapshot is empty, as when the list cannot be read.
  bool unreadable = false;
  std::map<std::uint32_t, std::uint64_t> start_times;
  std::set<std::uint32_t> unkillable;
  std::uint32_t own = 1000;

  /// What a system tool run gives; the default prints nothing and succeeds.
  std::function<damsul::ToolRun(const Command&)> tool = [](const Command&) {
    return damsul::ToolRun{};
  };
  bool spawn_fails = false;
  bool shell_open_fails = false;
  /// What a successful start does to the table.
  std::function<void()> on_start;

  /// Every action: "terminate 12", "spawn <exe> in <dir>", "shell open <exe>", and
  /// tool runs such as `run tasklist /FI "PID eq 12" /FO CSV /NH` (arguments quoted
  /// where they hold blanks).
  std::vector<std::string> actions;
  std::vector<std::uint32_t> start_time_queries;
  int snapshots_taken = 0;

  void add(std::uint32_t pid, std::uint32_t parent, std::string image) {
    table.push_back({pid, parent, std::move(image)});
  }
  /// A process of another user.
  void add_foreign(std::uint32_t pid, std::uint32_t parent, std::string image) {
    table.push_back({pid, parent, std::move(image), /*same_user=*/false});
  }
  void remove(std::uint32_t pid) {
    std::erase_if(table, [pid](auto& r) { return r.pid == pid; });
  }
  std::vector<std::string> tool_runs() const {
    std::vector<std::string> runs;
    for (const auto& a : actions) {
      if (a.starts_with("run ")) runs.push_back(a.substr(4));
    }
    return runs;
  }

  ProcessSnapshot snapshot() override {
    ++snapshots_taken;
    return unreadable ? ProcessSnapshot{} : table;
  }
  std::uint64_t start_time(std::uint32_t pid) override {
    start_time_queries.push_back(pid);
    const auto it = start_times.find(pid);
    return it == start_times.end() ? 0 : it->second;
  }
  std::uint32_t own_pid() override { return own; }
  bool terminate(std::uint32_t pid) override {
    actions.push_back("terminate " + std::to_string(pid));
    if (unkillable.contains(pid)) return false;
    const auto before = table.size();
    remove(pid);
    return table.size() != before;
  }
  damsul::ToolRun run_tool(const Command& command) override {
    std::string line = "run";
    for (const auto& arg : command) {
      line += ' ';
      line += damsul::quote_windows_argument(arg);
    }
    actions.push_back(line);
    return tool(command);
  }
  void spawn_detached(const path& program, const path& working_folder) override {
    actions.push_back("spawn " + program.string() + " in " + working_folder.string());
    if (spawn_fails) throw damsul::OsError::from_errno("posix_spawn", ENOEXEC, {program});
    if (on_start) on_start();
  }
  void shell_open(const path& file) override {
    actions.push_back("shell open " + file.string());
    if (shell_open_fails) throw damsul::OsError::from_errno("xdg-open", ENOENT, {file});
    if (on_start) on_start();
  }
};

}  // namespace updater::testing
