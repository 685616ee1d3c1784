// The install tree as the updater sees it: the names both programs share
// (common/install/install_layout.h), and where this program finds the install.
#pragma once

#include <filesystem>

#include "common/install/install_layout.h"

namespace updater {

using damsul::install::APP_EXE;
using damsul::install::BACKUP_DIR;
using damsul::install::ENTRY_SCRIPT;
using damsul::install::PENDING_DIR;
using damsul::install::PENDING_MARKER;
using damsul::install::UPDATE_KEY_FILE;
using damsul::install::WORK_DIR;

/// The absolute folder that holds the updater's own executable. Never fails.
std::filesystem::path get_root();

/// The app folder sentinel: whether the entry script exists directly inside `d`
/// (links followed; a dangling link or a path that cannot be examined is absent).
bool _has_app(const std::filesystem::path& d);

}  // namespace updater
