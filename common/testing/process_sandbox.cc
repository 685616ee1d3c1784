/*
 * Filters the real process calls down to the tree under one root pid. On POSIX it also keeps
 * orphaned descendants in that tree and reaps them.
 */
#include "common/testing/process_sandbox.h"

#include <cerrno>
#include <unordered_map>

#include "common/base/error.h"

#ifndef _WIN32
#include <sys/prctl.h>
#include <sys/wait.h>
#endif

namespace damsul::testing {

// Rebuilds the member set on each call by walking parent links down from the root with a stack, so
// terminate only ends pids seen in the latest snapshot.
std::vector<ProcessRecord> ProcessSandbox::snapshot() {
  const std::vector<ProcessRecord> all = process_snapshot();
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
  for (const auto& record : all) {
    // A record that names itself as parent is not listed as its own child.
    if (record.pid != record.parent_pid) children[record.parent_pid].push_back(record.pid);
  }
  members_ = {root_};
  std::vector<std::uint32_t> pending{root_};
  while (!pending.empty()) {
    const std::uint32_t pid = pending.back();
    pending.pop_back();
    for (const std::uint32_t child : children[pid]) {
      if (members_.insert(child).second) pending.push_back(child);
    }
  }
  std::vector<ProcessRecord> tree;
  for (const auto& record : all) {
    if (members_.contains(record.pid)) tree.push_back(record);
  }
  return tree;
}

bool ProcessSandbox::terminate(std::uint32_t pid) {
  return members_.contains(pid) && terminate_process(pid);
}

ToolRun ProcessSandbox::run_tool(const std::vector<std::string>& command) {
  throw OsError::with_message(EPERM, "system tools are not run in a process sandbox: " +
                                         (command.empty() ? std::string() : command[0]));
}

#ifdef _WIN32
void adopt_orphans() {}
void reap_ended_children() {}
#else
void adopt_orphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
void reap_ended_children() {
  // Loops while a child was collected; it stops at 0 when the rest are still running and at -1
  // when none are left.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}
#endif

}  // namespace damsul::testing
