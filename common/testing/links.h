// Creating links for tests. Production code only recognises and removes them.
#pragma once

#include <filesystem>

namespace damsul::testing {

/// A symbolic link at `link` to the folder `target`. False when the system
/// refuses (no privilege on Windows, or not supported).
bool create_folder_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

/// A directory junction at `link` to `target` (Windows only; false elsewhere or
/// when the system refuses).
bool create_junction(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace damsul::testing
