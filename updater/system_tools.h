// The system tools that end and list processes when the process list cannot be
// read: their command lines and how their output is read. Windows has taskkill and
// tasklist; the POSIX port uses the procps tools with the same meaning. Both sets
// are plain data, so both builds test both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace updater {

using Command = std::vector<std::string>;

class SystemTools {
 public:
  virtual ~SystemTools() = default;

  /// Ends one process by id.
  virtual Command end_process(std::uint32_t pid) const = 0;
  /// Ends every process with the app image name, with each one's whole process
  /// tree when `with_tree`.
  virtual Command end_app_processes(bool with_tree) const = 0;
  /// Lists the processes with the app image name.
  virtual Command list_app_processes() const = 0;
  /// Lists the process with this id.
  virtual Command list_process(std::uint32_t pid) const = 0;
  /// Whether the output of list_process(pid) shows that process.
  virtual bool shows_process(std::string_view output, std::uint32_t pid) const = 0;

  /// Whether the output of list_app_processes() shows an app process: the app image
  /// name anywhere in it, in any case.
  bool shows_app_process(std::string_view output) const;
};

/// taskkill /F [/T] /IM DamsulStudio.exe, taskkill /F /PID {pid},
/// tasklist /FI "IMAGENAME eq DamsulStudio.exe", tasklist /FI "PID eq {pid}" /FO CSV /NH.
const SystemTools& windows_tools();

/// kill -KILL {pid}; pkill -KILL -x -f '(.*/)?DamsulStudio\.exe( .*)?' (procps knows
/// no tree form); pgrep -a -x -f with the same pattern; ps -p {pid} -o pid=.
const SystemTools& posix_tools();

/// The tools of the platform this program runs on.
const SystemTools& native_tools();

}  // namespace updater
