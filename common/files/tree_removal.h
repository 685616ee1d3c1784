// Removing a folder tree through the file-system seam, at any depth, by handle.
#pragma once

#include <filesystem>
#include <functional>

#include "common/files/file_system.h"

namespace damsul {

/// Runs one removal step (a listing or a removal) of `entry` and decides what its
/// failure does: ignore it, retry it, or let it escape and end the walk.
using RemovalStep =
    std::function<void(const std::function<void()>& step, const std::filesystem::path& entry)>;

/// One pass of fs.remove_tree over the folder tree at `folder`, each step handed
/// to `run_step` with the entry it concerns (see FileSystem::remove_tree: nothing
/// is ever reached through a link, and a link at `folder` stays).
void remove_tree_once(FileSystem& fs, const std::filesystem::path& folder,
                      const RemovalStep& run_step);

/// The platform's walk behind FileSystem::remove_tree, for the real file systems:
/// POSIX opens each folder with openat(O_NOFOLLOW | O_DIRECTORY) relative to the
/// folder that holds it and removes with unlinkat; Windows opens each entry with
/// NtOpenFile relative to its folder's handle (FILE_OPEN_REPARSE_POINT), lists
/// with GetFileInformationByHandleEx and removes by setting the delete
/// disposition on that handle.
void remove_tree_by_handle(const std::filesystem::path& top, const TreeStepRunner& run_step);

}  // namespace damsul
