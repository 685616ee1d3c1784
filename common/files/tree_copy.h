// Copying a folder tree through the file-system seam, at any depth.
#pragma once

#include <filesystem>

#include "common/files/file_system.h"

namespace damsul {

/// Creates `folder` and its missing parents (each through create_output_folder:
/// never through a link).
void create_folders(FileSystem& fs, const std::filesystem::path& folder);

/// Copies the folder tree `from` to the new folder `to`: folders and regular
/// files; a link inside is neither followed nor made, and is left out. The walk
/// keeps its place in a list, not on the call stack. Throws OsError.
void copy_tree(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace damsul
