#include "updater/system_tools.h"

#include <sstream>

#include "common/process/process_snapshot.h"
#include "updater/install_tree.h"

namespace updater {
namespace {

/// Matches a command line whose program is the app executable, with or without a
/// folder and arguments; procps matches image names only up to 15 characters.
const char* const kAppCommandLine = R"((.*/)?DamsulStudio\.exe( .*)?)";

}  // namespace

Command WindowsTools::end_process(std::uint32_t pid) const {
  return {"taskkill", "/F", "/PID", std::to_string(pid)};
}

Command WindowsTools::end_app_processes(bool with_tree) const {
  if (with_tree) return {"taskkill", "/F", "/T", "/IM", APP_EXE, "/FI", user_filter_};
  return {"taskkill", "/F", "/IM", APP_EXE, "/FI", user_filter_};
}

Command WindowsTools::list_app_processes() const {
  return {"tasklist", "/FI", std::string("IMAGENAME eq ") + APP_EXE, "/FI", user_filter_};
}

Command WindowsTools::list_process(std::uint32_t pid) const {
  return {"tasklist", "/FI", "PID eq " + std::to_string(pid), "/FI", user_filter_, "/FO",
          "CSV",      "/NH"};
}

/// The CSV form puts every column between double quotes: "name","12","Console",...
bool WindowsTools::shows_process(std::string_view output, std::uint32_t pid) const {
  std::string column = "\"";
  column += std::to_string(pid);
  column += '"';
  return output.find(column) != std::string_view::npos;
}

Command PosixTools::end_process(std::uint32_t pid) const {
  return {"kill", "-KILL", std::to_string(pid)};
}

Command PosixTools::end_app_processes(bool) const {
  return {"pkill", "-KILL", "-U", uid_, "-x", "-f", kAppCommandLine};
}

Command PosixTools::list_app_processes() const {
  return {"pgrep", "-a", "-U", uid_, "-x", "-f", kAppCommandLine};
}

/// ps selects by id only (its selections add up, never narrow), so the real user
/// id comes along to be checked here.
Command PosixTools::list_process(std::uint32_t pid) const {
  return {"ps", "-p", std::to_string(pid), "-o", "pid=,ruid="};
}

/// One process per line: its id and its real user id, right-aligned.
bool PosixTools::shows_process(std::string_view output, std::uint32_t pid) const {
  std::istringstream lines{std::string(output)};
  const std::string wanted = std::to_string(pid);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string id, user, more;
    if (words >> id >> user && !(words >> more) && id == wanted && user == uid_) return true;
  }
  return false;
}

bool SystemTools::shows_app_process(std::string_view output) const {
  return damsul::ascii_lower(std::string(output)).find(damsul::ascii_lower(APP_EXE)) !=
         std::string::npos;
}

const SystemTools& native_tools() {
#ifdef _WIN32
  static const WindowsTools tools(damsul::current_user());
#else
  static const PosixTools tools(damsul::current_user());
#endif
  return tools;
}

}  // namespace updater
