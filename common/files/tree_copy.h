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

/// Copies what the folder tree `from` holds into the existing folder `to`, as
/// copy_tree does, except the top-level file `written_last`: it is copied after
/// all the others, under its name with ".part" appended and then renamed, so
/// that its presence tells a reader that the copy was not cut off.
void copy_tree_contents(FileSystem& fs, const std::filesystem::path& from,
                        const std::filesystem::path& to, const std::filesystem::path& written_last);

}  // namespace damsul
