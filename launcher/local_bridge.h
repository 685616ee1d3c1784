// The payload's local bridge: its web application served on localhost:47789 by a
// daemon thread of the runtime, for the life of the process.
#pragma once

#include <filesystem>

#include "launcher/runtime/python.h"

namespace launcher {

/// Starts the bridge thread and returns at once. The thread never keeps the
/// process alive; its failures are reported and end only the thread.
void start_local_bridge_thread(PythonRuntime& runtime, const std::filesystem::path& app_dir);

}  // namespace launcher
