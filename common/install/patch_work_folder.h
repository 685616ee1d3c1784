// The private folder that one update run downloads its patch into.
//
// It is made fresh for the run in the system's temporary folder, exclusively and
// readable by this user only (POSIX: mode 0700; Windows: the user's own
// temporary folder), under a name nobody can guess, so that no other account can
// plant, swap or rewrite what lies inside: the archive that is verified is the
// archive that is extracted. Its name starts with the maker's process id, so that
// a later run can tell a folder left by a killed run from one still in use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/files/file_system.h"

namespace damsul::install {

inline constexpr const char* WORK_FOLDER_PREFIX = "damsul_upd_";

/// The process id in a work folder's name "damsul_upd_{pid}_{letters}"; nothing
/// for any other name.
std::optional<std::uint32_t> work_folder_maker(std::string_view name);

class PatchWorkFolder {
 public:
  /// Creates "damsul_upd_{own_pid}_{12 random letters}" in fs.temp_folder().
  /// Throws OsError when no such folder can be made.
  PatchWorkFolder(FileSystem& fs, std::uint32_t own_pid);
  /// Removes the folder and what it holds, as far as that succeeds, links inside
  /// removed as links and never followed.
  ~PatchWorkFolder();
  PatchWorkFolder(const PatchWorkFolder&) = delete;
  PatchWorkFolder& operator=(const PatchWorkFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  FileSystem& fs_;
  std::filesystem::path path_;
};

/// Removes a work folder tree, every failure ignored: what stays behind in the
/// temporary folder harms nobody.
void remove_work_folder(FileSystem& fs, const std::filesystem::path& folder);

}  // namespace damsul::install
