// Speech worker mode: the launcher's executable runs the payload's speech
// recognition worker instead of the web UI, and ends with its status.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace launcher {

inline constexpr const char* WORKER_FLAG = "--whisper-worker";

/// The arguments after the first WORKER_FLAG (which may hold it again).
std::vector<std::string> worker_arguments(const std::vector<std::string>& args);

/// Runs the worker module of `app_dir` with `worker_args` and returns the exit
/// status: its result, the status of an exit request, or 1 after a failure.
int run_speech_worker(const std::vector<std::string>& worker_args, bool installed,
                      const std::filesystem::path& app_dir);

}  // namespace launcher
