// Making the folders of paths that come one after another below one folder.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/files/file_system.h"

namespace damsul {

/// Remembers the chain of folders made for the previous path, so that the paths
/// of one folder, which come together, make nothing again, and memory stays at
/// one chain whatever the depth.
class FolderChain {
 public:
  FolderChain(FileSystem& fs, std::filesystem::path top) : fs_(fs), top_(std::move(top)) {}

  /// Makes, each with create_output_folder (never through a link), the folders
  /// of the first `count` of `parts` (UTF-8 path components) below the top that
  /// the previous call did not; returns the path of the last of them (the top
  /// for none). Throws OsError.
  std::filesystem::path make(const std::vector<std::string>& parts, std::size_t count);

 private:
  FileSystem& fs_;
  const std::filesystem::path top_;
  std::vector<std::string> made_;
};

}  // namespace damsul
