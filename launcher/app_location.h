// Where the launcher finds its runtime and the app payload.
//
// Installed mode: the runtime folder `_internal` exists beside the executable and
// holds the app code folder `app`. Development mode: every other run; the app
// code folder is a build setting.
#pragma once

#include <filesystem>

namespace launcher {

/// The file name of the payload's entry script.
inline constexpr const char* ENTRY_SCRIPT = "main.py";

/// `_internal` beside the executable.
std::filesystem::path runtime_dir();
bool is_installed_mode();
/// The app code folder of the current mode.
std::filesystem::path get_app_dir();

}  // namespace launcher
