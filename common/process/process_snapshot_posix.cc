/*
 * Builds the process list from /proc. Each numeric entry is a pid. Its stat file gives the state,
 * parent and start time; its exe link, cmdline or comm gives the image name; its status file gives
 * the real user id. A process whose files vanish or do not parse is skipped or reads as unknown,
 * so the list shows one moment that may already be out of date.
 */
#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>

#include "common/process/process_snapshot.h"

namespace damsul {
namespace {

// The whole text must be digits: "self", ".", "12ab" and "" give nothing. from_chars also rejects
// a sign and a value over 32 bits.
std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

std::string proc_path(std::uint32_t pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

// An unreadable file gives nothing; an empty one gives an empty string.
std::optional<std::string> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return content;
}

/// The fields of /proc/<pid>/stat that follow the command name: the command name
/// sits in parentheses and may itself hold spaces and parentheses.
struct StatLine {
  std::string comm;
  std::vector<std::string> rest;  // rest[0] is field 3 (state)
};

std::optional<StatLine> read_stat(std::uint32_t pid) {
  const auto text = read_whole(proc_path(pid, "stat"));
  if (!text) return std::nullopt;
  const auto open = text->find('(');
  // The last ')' ends the command name, which may itself hold ")": "12 (a) b) S 1 ..." gives comm
  // "a) b".
  const auto close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  StatLine line;
  line.comm = text->substr(open + 1, close - open - 1);
  std::istringstream fields(text->substr(close + 1));
  for (std::string field; fields >> field;) line.rest.push_back(field);
  // At least 20 fields guarantee that rest[1] (parent) and rest[19] (start time) exist for the
  // callers.
  if (line.rest.size() < 20) return std::nullopt;
  return line;
}

// Z is a zombie and X a dead process; both count as ended.
bool has_ended(const StatLine& stat) { return stat.rest[0] == "Z" || stat.rest[0] == "X"; }

std::string file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string image_name(std::uint32_t pid, const StatLine& stat) {
  char target[4096];
  const std::string exe = proc_path(pid, "exe");
  // readlink writes no terminating null, so only `length` bytes are used. A deleted executable's
  // link ends in " (deleted)", which is stripped.
  const ssize_t length = ::readlink(exe.c_str(), target, sizeof target);
  if (length > 0) {
    std::string_view link(target, static_cast<std::size_t>(length));
    constexpr std::string_view kDeleted = " (deleted)";
    if (link.ends_with(kDeleted)) link.remove_suffix(kDeleted.size());
    return file_name_of(link);
  }
  if (const auto cmdline = read_whole(proc_path(pid, "cmdline")); cmdline && !cmdline->empty()) {
    // Viewing c_str stops at the first null byte, so only the first element counts:
    // "/usr/bin/foo\0--x\0" gives "foo".
    return file_name_of(std::string_view(cmdline->c_str()));
  }
  // Kernel threads have no exe link and an empty cmdline, so they fall back to comm.
  return stat.comm;
}

// The real user id from /proc/<pid>/status ("Uid:" real, effective, saved, fs).
std::optional<uid_t> real_user_of(std::uint32_t pid) {
  const auto status = read_whole(proc_path(pid, "status"));
  if (!status) return std::nullopt;
  // Matching "\nUid:" finds the line's start. Skipping its 5 characters leaves "\t1000\t1000...",
  // and the first number read is the real user id.
  const auto line = status->find("\nUid:");
  if (line == std::string::npos) return std::nullopt;
  std::istringstream fields(status->substr(line + 5));
  unsigned long real = 0;
  if (!(fields >> real)) return std::nullopt;
  return static_cast<uid_t>(real);
}

// The user as same_process_user takes it: empty when it cannot be read.
std::string user_text(std::optional<uid_t> user) {
  return user ? std::to_string(*user) : std::string();
}

}  // namespace

std::vector<ProcessRecord> process_snapshot() {
  // The caller's user is read once per snapshot and compared with each process's user.
  const std::string own_user = user_text(::getuid());
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {};
  std::vector<ProcessRecord> records;
  while (const dirent* entry = ::readdir(proc)) {
    const auto pid = parse_pid(entry->d_name);
    if (!pid) continue;
    // A process that ends while it is read is simply not listed.
    const auto stat = read_stat(*pid);
    if (!stat || has_ended(*stat)) continue;
    // rest[1] is stat field 4, the parent pid.
    const auto parent = parse_pid(stat->rest[1]);
    if (!parent) continue;
    records.push_back({*pid, *parent, ascii_lower(image_name(*pid, *stat)),
                       same_process_user(own_user, user_text(real_user_of(*pid)))});
  }
  ::closedir(proc);
  return records;
}

std::uint64_t process_start_time(std::uint32_t pid) {
  const auto stat = read_stat(pid);
  if (!stat) return 0;
  std::uint64_t ticks = 0;
  // Ticks since boot, which are comparable only with other values from this function.
  const std::string& field = stat->rest[19];  // field 22, starttime
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), ticks);
  if (error != std::errc() || end != field.data() + field.size()) return 0;
  return ticks;
}

bool process_running(std::uint32_t pid) {
  const auto stat = read_stat(pid);
  // No readable stat means the process is gone, or its stat cannot be read; either way it reads as
  // not running.
  return stat && !has_ended(*stat);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

// The same decimal form as user_text, so it compares directly with a process's user.
std::string current_user() { return std::to_string(::getuid()); }

}  // namespace damsul
