#include "updater/process_targets.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace updater {
namespace {

using Pid = std::uint32_t;
using PidSet = std::unordered_set<Pid>;

constexpr int kMaxOwnAncestors = 8;

class ProcessTable {
 public:
  explicit ProcessTable(const ProcessSnapshot& snapshot) {
    for (const auto& record : snapshot) {
      parent_.emplace(record.pid, record.parent_pid);
      image_.emplace(record.pid, &record.image_name);
      children_[record.parent_pid].push_back(record.pid);
    }
  }

  std::optional<Pid> parent(Pid pid) const {
    const auto it = parent_.find(pid);
    if (it == parent_.end()) return std::nullopt;
    return it->second;
  }
  const std::string* image(Pid pid) const {
    const auto it = image_.find(pid);
    return it == image_.end() ? nullptr : it->second;
  }
  const std::vector<Pid>& children(Pid pid) const {
    static const std::vector<Pid> kNone;
    const auto it = children_.find(pid);
    return it == children_.end() ? kNone : it->second;
  }

 private:
  std::unordered_map<Pid, Pid> parent_;
  std::unordered_map<Pid, const std::string*> image_;
  std::unordered_map<Pid, std::vector<Pid>> children_;
};

// The system's own processes, told by what they are, never ended nor walked below.
// Windows: the idle process and the System process, whose ids Windows fixes at 0
// and 4. POSIX: no id is special (a container may give any to the app); a process
// without a parent (the first process of the system or of a container, the
// kernel's threads) is the system's unless it is the app itself.
bool is_system_process(const ProcessTable& table, Pid pid) {
#ifdef _WIN32
  (void)table;
  return pid == 0 || pid == 4;
#else
  if (pid == 0) return true;
  const std::string* image = table.image(pid);
  return table.parent(pid) == Pid{0} && (image == nullptr || *image != APP_IMAGE);
#endif
}

/// Each id's start time, asked once.
class StartTimes {
 public:
  explicit StartTimes(const StartTimeLookup& lookup) : lookup_(lookup) {}
  std::uint64_t when(Pid pid) {
    const auto [it, added] = known_.try_emplace(pid, 0);
    if (added) it->second = lookup_(pid);
    return it->second;
  }

 private:
  const StartTimeLookup& lookup_;
  std::unordered_map<Pid, std::uint64_t> known_;
};

PidSet own_set_of(const ProcessTable& table, Pid app_pid, Pid own_pid) {
  PidSet own{own_pid};
  const std::string* own_image = table.image(own_pid);
  const std::string own_name = own_image ? *own_image : std::string();
  std::optional<Pid> current = table.parent(own_pid);
  for (int hops = 0; current && *current != 0 && hops < kMaxOwnAncestors && *current != app_pid;
       ++hops) {
    const std::string* image = table.image(*current);
    if (image == nullptr || *image != own_name || own_name == APP_IMAGE) break;
    own.insert(*current);
    current = table.parent(*current);
  }
  return own;
}

/// Every app-named process and the given app process, outside the own set, in
/// snapshot order.
std::vector<Pid> roots_of(const ProcessSnapshot& snapshot, Pid app_pid, const PidSet& own) {
  std::vector<Pid> roots;
  for (const auto& record : snapshot) {
    if (record.image_name == APP_IMAGE || (app_pid != 0 && record.pid == app_pid)) {
      if (!own.contains(record.pid)) roots.push_back(record.pid);
    }
  }
  return roots;
}

}  // namespace

std::vector<Pid> _targets(const ProcessSnapshot& snapshot, Pid app_pid, Pid own_pid,
                          const StartTimeLookup& started_at) {
  const ProcessTable table(snapshot);
  const PidSet own = own_set_of(table, app_pid, own_pid);
  StartTimes start_times(started_at);

  // Roots go on the stack last first, so that the first listed is walked first.
  std::vector<Pid> stack = roots_of(snapshot, app_pid, own);
  std::reverse(stack.begin(), stack.end());
  PidSet visited;
  std::vector<Pid> targets;
  while (!stack.empty()) {
    const Pid pid = stack.back();
    stack.pop_back();
    if (visited.contains(pid) || own.contains(pid) || is_system_process(table, pid)) continue;
    visited.insert(pid);
    targets.push_back(pid);
    for (const Pid child : table.children(pid)) {
      if (visited.contains(child) || own.contains(child)) continue;
      // A process cannot have been started by one that started after it: such a
      // link comes from a reused id, and the child is none of the app's.
      const std::uint64_t parent_started = start_times.when(pid);
      const std::uint64_t child_started = start_times.when(child);
      if (parent_started != 0 && child_started != 0 && child_started < parent_started) continue;
      stack.push_back(child);
    }
  }
  return targets;
}

}  // namespace updater
