// Starting the script runtime of the launcher's mode.
#pragma once

#include <memory>

#include "launcher/runtime/python.h"

namespace launcher {

/// Installed mode: the runtime library in the runtime folder, with that folder
/// as its home, and the web-app framework shipped there. Development mode: the
/// library and folders of the build settings. Throws GeneralError naming the
/// library when the runtime cannot start.
std::unique_ptr<PythonRuntime> start_runtime(bool installed);

/// Writes out the runtime's buffered standard streams when the launcher ends,
/// on every way out.
class FlushAtEnd {
 public:
  explicit FlushAtEnd(PythonRuntime& runtime) : runtime_(runtime) {}
  ~FlushAtEnd() { runtime_.flush_standard_streams(); }
  FlushAtEnd(const FlushAtEnd&) = delete;
  FlushAtEnd& operator=(const FlushAtEnd&) = delete;

 private:
  PythonRuntime& runtime_;
};

}  // namespace launcher
