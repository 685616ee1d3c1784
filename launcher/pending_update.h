// Swapping in a patch that was staged for this start: a complete new app in
// `app_new` beside the app code folder, announced by the marker `UPDATE_PENDING`.
// Runs before anything of the payload is loaded, so nothing of ours holds `app`.
#pragma once

#include <filesystem>

namespace launcher {

/// Applies the staged patch, if one is announced, by renames within the runtime
/// folder, rolling back to the previous app when the swap fails. Reports on the
/// console; handles the failures of its own steps.
void apply_pending_update(const std::filesystem::path& app_dir);

/// Removes one file; a file-system failure is ignored.
void _silent_remove(const std::filesystem::path& path);

/// Renames `src` to `dst` (never replacing `dst`): up to `tries` attempts, 0.4 s
/// apart; the last attempt's OS error goes to the caller.
void _rename_retry(const std::filesystem::path& src, const std::filesystem::path& dst,
                   int tries = 5);

}  // namespace launcher
