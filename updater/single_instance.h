// One updater per install: a lock named after the install root.
#pragma once

#include <filesystem>
#include <string>

namespace updater {

/// "Local\DamsulUpdater_" and the MD5 of the normalised install root: made
/// absolute against the working folder, "." and ".." resolved, backslashes, no
/// trailing separator but after a drive, lower case by the invariant mapping.
/// Every spelling of one root gives one name.
std::string _lock_name(const std::filesystem::path& root);

/// True when this process may work on the install (it holds the lock now, or the
/// lock could not be made); false when another updater holds it.
bool single_instance(const std::filesystem::path& root);

}  // namespace updater
