// Installed mode: the process environment that the payload and the libraries it
// uses expect, and the payload's local bridge. Everything is set before the
// framework loads the entry script, so the payload and its child processes see it.
#pragma once

#include <filesystem>
#include <string>

#include "launcher/runtime/python.h"

namespace launcher {

/// Sets a variable for the launcher, the runtime's copy of the environment and
/// every process started afterwards.
void set_variable(PythonRuntime& runtime, const std::string& name, const std::string& value);

/// The speech model folder inside the runtime folder.
std::filesystem::path speech_model_dir(const std::filesystem::path& runtime_dir);
/// Whether the speech model's file is a regular file.
bool speech_model_present(const std::filesystem::path& runtime_dir);

/// Runtime folder on the executable search path, offline switches, CA bundle,
/// speech model, worker switch, the update check's address for the install's
/// channel (DAMSUL_UPDATE_CHECK_URL), local bridge thread and media tool, in
/// that order.
void prepare_environment(PythonRuntime& runtime, const std::filesystem::path& runtime_dir,
                         const std::filesystem::path& app_dir);

}  // namespace launcher
