// Creating links for tests. Production code only recognises and removes them.
#pragma once

#include <filesystem>
#include <set>

#include "common/files/file_system.h"

namespace damsul::testing {

/// A symbolic link at `link` to the folder `target`. False when the system
/// refuses (no privilege on Windows, or not supported).
bool create_folder_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

/// A directory junction at `link` to `target` (Windows only; false elsewhere or
/// when the system refuses).
bool create_junction(const std::filesystem::path& target, const std::filesystem::path& link);

/// The inner file system with `links` reported as links (entry_kind kLink): how
/// the logic above the seam meets a link where the system makes none (Wine).
class ReportedLinks : public ForwardingFileSystem {
 public:
  explicit ReportedLinks(FileSystem& inner) : ForwardingFileSystem(inner) {}
  EntryKind entry_kind(const path& p) override;
  std::set<path> links;
};

}  // namespace damsul::testing
