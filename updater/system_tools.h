// The system tools that end and list processes when the process list cannot be
// read: their command lines and how their output is read. Windows has taskkill and
// tasklist; the POSIX port uses the procps tools with the same meaning. Every
// command that ends or lists by image name, or lists an id, is limited to the
// processes of one user, so that an updater run as the administrator never ends
// or counts another account's app. Both sets are plain data, so both builds test
// both.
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

  /// Ends one process by id, whoever runs it: the caller passes only an id that
  /// it saw as this user's (in the process list or through list_process).
  virtual Command end_process(std::uint32_t pid) const = 0;
  /// Ends every process of this user with the app image name, with each one's
  /// whole process tree when `with_tree`.
  virtual Command end_app_processes(bool with_tree) const = 0;
  /// Lists this user's processes with the app image name.
  virtual Command list_app_processes() const = 0;
  /// Lists the process with this id if it is this user's.
  virtual Command list_process(std::uint32_t pid) const = 0;
  /// Whether the output of list_process(pid) shows that process.
  virtual bool shows_process(std::string_view output, std::uint32_t pid) const = 0;

  /// Whether the output of list_app_processes() shows an app process: the app image
  /// name anywhere in it, in any case.
  bool shows_app_process(std::string_view output) const;
};

/// taskkill /F [/T] /IM DamsulStudio.exe /FI "USERNAME eq {user}", taskkill /F /PID {pid},
/// tasklist /FI "IMAGENAME eq DamsulStudio.exe" /FI "USERNAME eq {user}",
/// tasklist /FI "PID eq {pid}" /FI "USERNAME eq {user}" /FO CSV /NH; `user` is
/// "DOMAIN\name".
class WindowsTools : public SystemTools {
 public:
  explicit WindowsTools(std::string_view user) : user_filter_("USERNAME eq ") {
    user_filter_ += user;
  }
  Command end_process(std::uint32_t pid) const override;
  Command end_app_processes(bool with_tree) const override;
  Command list_app_processes() const override;
  Command list_process(std::uint32_t pid) const override;
  bool shows_process(std::string_view output, std::uint32_t pid) const override;

 private:
  std::string user_filter_;
};

/// kill -KILL {pid}; pkill -KILL -U {uid} -x -f '(.*/)?DamsulStudio\.exe( .*)?'
/// (procps knows no tree form); pgrep -a -U {uid} -x -f with the same pattern;
/// ps -p {pid} -o pid=,ruid=. `uid` is the real user id in decimal.
class PosixTools : public SystemTools {
 public:
  explicit PosixTools(std::string uid) : uid_(std::move(uid)) {}
  Command end_process(std::uint32_t pid) const override;
  Command end_app_processes(bool with_tree) const override;
  Command list_app_processes() const override;
  Command list_process(std::uint32_t pid) const override;
  bool shows_process(std::string_view output, std::uint32_t pid) const override;

 private:
  std::string uid_;
};

/// The tools of the platform this program runs on, for the user it runs as
/// (damsul::current_user(); a user that cannot be read matches no process).
const SystemTools& native_tools();

}  // namespace updater
