// Where the launcher finds its runtime and the app payload.
//
// Installed mode: the runtime folder `_internal` exists beside the executable and
// holds the app code folder `app`. Development mode: every other run; the app
// code folder is a build setting.
#pragma once

#include <filesystem>

#include "common/install/install_layout.h"

namespace launcher {

using damsul::install::ENTRY_SCRIPT;

/// `_internal` beside the executable.
std::filesystem::path runtime_dir();
bool is_installed_mode();
/// The app code folder of the current mode.
std::filesystem::path get_app_dir();

}  // namespace launcher
