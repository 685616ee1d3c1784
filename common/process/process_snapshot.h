// What runs on the machine: a list of processes with their parents, a process's
// start time, and whether a process id is still running.
//
// Windows reads the Toolhelp snapshot and the process times; POSIX reads /proc.
// Nothing here throws: a failure reads as "unknown" (an empty list, 0, false).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace damsul {

struct ProcessRecord {
  std::uint32_t pid = 0;
  /// The parent as the system recorded it at the process's start (Windows) or as it
  /// is now (POSIX, where orphans move to a reaper). That id may belong to another
  /// process by now.
  std::uint32_t parent_pid = 0;
  /// The file name of the process's executable, without folder, lower-cased with a
  /// locale-independent mapping (POSIX: ASCII letters only).
  ///
  /// POSIX takes the name from the /proc/<pid>/exe link; for processes whose link
  /// cannot be read (another user's) from the first element of /proc/<pid>/cmdline,
  /// and for kernel threads from the (15-character) comm field.
  std::string image_name;
  /// Whether the process runs as the calling process's user (Windows: the same
  /// user SID in its token; POSIX: the same real user id). A process whose user
  /// cannot be told counts as another user's, and so does every process when the
  /// caller's own user cannot be read (see same_process_user).
  bool same_user = true;

  bool operator==(const ProcessRecord&) const = default;
};

/// Every running process, in the order in which the system lists them. Processes
/// that have ended (POSIX zombies) are left out. Empty when the list cannot be read:
/// a working system always lists at least the calling process.
std::vector<ProcessRecord> process_snapshot();

/// When the process started, comparable only with other start times of this call's
/// kind: Windows FILETIME units (100 ns since 1601), POSIX clock ticks since boot.
/// 0 when it cannot be read.
std::uint64_t process_start_time(std::uint32_t pid);

/// Whether a process with this id exists and has not ended (a POSIX zombie has).
bool process_running(std::uint32_t pid);

std::uint32_t current_process_id();

/// A file name lower-cased as image names are (ASCII letters only).
std::string ascii_lower(std::string text);

/// The rule that same_user follows on both platforms: a process counts as the
/// caller's only when its user and the caller's were both read and are the
/// same. Users come as the platform's bytes for them (Windows: the SID; POSIX:
/// the user id in decimal), empty when they could not be read.
bool same_process_user(std::string_view own, std::string_view theirs);

/// The account this process runs as, in the form the system tools filter
/// processes by: Windows "DOMAIN\name" of the token's user (tasklist and taskkill
/// USERNAME); POSIX the real user id in decimal (pgrep and pkill -U). Empty when
/// it cannot be read, which no process matches.
std::string current_user();

}  // namespace damsul
