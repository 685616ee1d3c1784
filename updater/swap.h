// The updater's primitives for changing the install tree: a rename that outlasts
// transient locks, and a removal that does its best and never reports.
#pragma once

#include <filesystem>

namespace updater {

/// Renames `src` to `dst` with one system rename per attempt, never replacing
/// `dst` and never copying across volumes, and flushes the folder that holds
/// `dst` so that the rename outlasts a power cut. Between failed attempts it waits
/// 0.5 s; after `tries` failures it throws the OS error of the last attempt.
void _rename_retry(const std::filesystem::path& src, const std::filesystem::path& dst,
                   int tries = 12);

/// Removes the folder tree at `path` in up to three passes, 0.4 s after each pass
/// that leaves something behind, by handle (FileSystem::remove_tree). A link
/// inside the tree is removed as a link and its target never entered; a link at
/// `path` itself is refused. Never throws an error and never reports: callers that
/// must know test for the path themselves.
void _rmtree(const std::filesystem::path& path);

}  // namespace updater
