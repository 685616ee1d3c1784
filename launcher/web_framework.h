// The launcher's side of the web-app framework's contract: options set in order,
// a logger whose level can be set, and a blocking run on a script.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/runtime/python.h"

namespace launcher {

/// The module that implements the contract; any framework with this module name
/// and these three entry points plugs in.
inline constexpr const char* FRAMEWORK_MODULE = "damsul_webui";

class WebFramework {
 public:
  /// Imports the framework; throws ScriptError when it cannot be loaded.
  explicit WebFramework(PythonRuntime& runtime);

  void set_option(const std::string& key, PyRef value);
  /// Sets the level of the framework's own logger (e.g. "INFO").
  void set_logger_level(const std::string& level);
  /// Serves `script` until the server stops; blocks the calling thread.
  void run(const std::filesystem::path& script, const std::vector<std::string>& args);

 private:
  PythonRuntime& runtime_;
  PyRef module_;
};

}  // namespace launcher
