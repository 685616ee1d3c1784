// One updater per install: a lock named after the install root.
#pragma once

#include <filesystem>
#include <string>

namespace updater {

/// The install's lock name (damsul::install::install_lock_name): every spelling
/// of one root gives one name, the launcher's too.
std::string _lock_name(const std::filesystem::path& root);

/// True when this process may work on the install (it holds the lock now, or the
/// lock could not be made); false when another updater holds it. The lock is
/// held until release_single_instance() or the end of the process.
bool single_instance(const std::filesystem::path& root);

/// Lets go of the lock once the install is left as it will stay, so that the
/// launcher started next may put a staged patch in place at once.
void release_single_instance();

}  // namespace updater
