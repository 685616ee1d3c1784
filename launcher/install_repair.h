// Putting the install tree right before the launcher uses or changes it: a swap
// that an earlier run left cut off is undone, then a staged patch is swapped in.
// Both change the tree, so both run under the install's lock, which keeps the
// launcher and an updater (or a second launcher) from changing it at once.
#pragma once

#include <filesystem>

namespace launcher {

/// Under the install's lock, which the caller holds: undoes a cut-off swap, then
/// (in installed mode) applies a staged patch. Reports on the console; never
/// throws an error.
void repair_install_locked(const std::filesystem::path& app_dir, bool installed);

/// Installed mode's first step, before anything of the payload is loaded: when
/// there is something to repair or a staged patch, takes the lock (waiting while
/// an updater holds it, see wait_for_install_lock) and repairs as above. The
/// usual start takes no lock and waits for nothing. Never throws an error.
void prepare_installed_app(const std::filesystem::path& app_dir);

}  // namespace launcher
