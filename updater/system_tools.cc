#include "updater/system_tools.h"

#include <sstream>

#include "common/process_snapshot.h"
#include "updater/install_tree.h"

namespace updater {
namespace {

class WindowsTools : public SystemTools {
 public:
  Command end_process(std::uint32_t pid) const override {
    return {"taskkill", "/F", "/PID", std::to_string(pid)};
  }
  Command end_app_processes(bool with_tree) const override {
    if (with_tree) return {"taskkill", "/F", "/T", "/IM", APP_EXE};
    return {"taskkill", "/F", "/IM", APP_EXE};
  }
  Command list_app_processes() const override {
    return {"tasklist", "/FI", std::string("IMAGENAME eq ") + APP_EXE};
  }
  Command list_process(std::uint32_t pid) const override {
    return {"tasklist", "/FI", "PID eq " + std::to_string(pid), "/FO", "CSV", "/NH"};
  }
  /// The CSV form puts every column between double quotes: "name","12","Console",...
  bool shows_process(std::string_view output, std::uint32_t pid) const override {
    std::string column = "\"";
    column += std::to_string(pid);
    column += '"';
    return output.find(column) != std::string_view::npos;
  }
};

/// Matches a command line whose program is the app executable, with or without a
/// folder and arguments; procps matches image names only up to 15 characters.
const char* const kAppCommandLine = R"((.*/)?DamsulStudio\.exe( .*)?)";

class PosixTools : public SystemTools {
 public:
  Command end_process(std::uint32_t pid) const override {
    return {"kill", "-KILL", std::to_string(pid)};
  }
  Command end_app_processes(bool) const override {
    return {"pkill", "-KILL", "-x", "-f", kAppCommandLine};
  }
  Command list_app_processes() const override {
    return {"pgrep", "-a", "-x", "-f", kAppCommandLine};
  }
  Command list_process(std::uint32_t pid) const override {
    return {"ps", "-p", std::to_string(pid), "-o", "pid="};
  }
  /// One id per line, right-aligned.
  bool shows_process(std::string_view output, std::uint32_t pid) const override {
    std::istringstream words{std::string(output)};
    const std::string wanted = std::to_string(pid);
    for (std::string word; words >> word;) {
      if (word == wanted) return true;
    }
    return false;
  }
};

}  // namespace

bool SystemTools::shows_app_process(std::string_view output) const {
  return damsul::ascii_lower(std::string(output)).find(damsul::ascii_lower(APP_EXE)) !=
         std::string::npos;
}

const SystemTools& windows_tools() {
  static const WindowsTools tools;
  return tools;
}

const SystemTools& posix_tools() {
  static const PosixTools tools;
  return tools;
}

const SystemTools& native_tools() {
#ifdef _WIN32
  return windows_tools();
#else
  return posix_tools();
#endif
}

}  // namespace updater
