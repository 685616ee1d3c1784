// Putting back the previous app when an update was cut off mid-swap (the program
// killed, the console closed, the power gone): the complete old app then lies in
// the updater's `app_bak`, or in the online check's copy `app_backup`, while `app`
// has no entry script.
#pragma once

#include <filesystem>

namespace launcher {

/// The name of the updater's per-install lock for the install holding `app_dir`.
std::string install_lock_name(const std::filesystem::path& app_dir);

/// When `app_dir` has no entry script and `app_bak` (else `app_backup`) beside it
/// holds a complete app, renames it back, after moving an incomplete `app_dir` aside to `app_upd`
/// (never deleting it first). Only then is the updater's lock taken, so that the
/// two programs never change the tree at once; while an updater holds it, waits
/// up to 30 s and looks at the tree again, since that updater may finish the swap
/// itself. Reports on the console; never throws an error.
void recover_cut_off_swap(const std::filesystem::path& app_dir);

}  // namespace launcher
