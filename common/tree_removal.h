// Removing a folder tree through the file-system seam, at any depth.
#pragma once

#include <filesystem>
#include <functional>

#include "common/file_system.h"

namespace damsul {

/// Runs one removal step (a listing or a removal) of `entry` and decides what its
/// failure does: ignore it, retry it, or let it escape and end the walk.
using RemovalStep =
    std::function<void(const std::function<void()>& step, const std::filesystem::path& entry)>;

/// One pass over the folder tree at `folder`: in each folder its files and links
/// in listing order, each subfolder as it comes, then the folder itself. A link is
/// removed as a link, never entered. Every step goes through `run_step`; a folder
/// whose listing fails is treated as empty. The walk keeps its place in a list,
/// not on the call stack, so any depth of folders is safe.
void remove_tree_once(FileSystem& fs, const std::filesystem::path& folder,
                      const RemovalStep& run_step);

}  // namespace damsul
