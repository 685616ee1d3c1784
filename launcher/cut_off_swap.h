// Putting back the previous app when an update was cut off mid-swap (the program
// killed, the console closed, the power gone): the complete old app then lies in
// the updater's `app_bak`, or in the online check's copy `app_backup`, while `app`
// has no entry script.
#pragma once

#include <filesystem>
#include <functional>

#include "common/process/named_lock.h"

namespace launcher {

/// Whether a cut-off swap is to be undone: `app_dir` has no entry script and
/// `app_bak` (else `app_backup`) beside it is a complete app folder (a real
/// folder, never a link, with the entry script).
bool cut_off_swap_left(const std::filesystem::path& app_dir);

/// Undoes a cut-off swap; the caller holds the install's lock. An incomplete
/// `app_dir` is moved aside to `app_upd` (or, when an earlier cut left one there,
/// to a free name beside it), never deleted; then the complete copy is renamed
/// back. Reports on the console; never throws an error.
void put_back_cut_off_swap(const std::filesystem::path& app_dir);

/// The install's lock for a change of the tree at the launcher's start. While an
/// updater holds it, waits up to 30 s, looking again every 0.5 s whether the
/// change is still `needed()` (the updater may complete it itself). Held elsewhere
/// in the result means: leave the tree to that updater.
damsul::NamedLockAttempt wait_for_install_lock(const std::filesystem::path& app_dir,
                                               const std::function<bool()>& needed);

/// Tries to take the install's lock once; one that cannot be made is reported
/// ("설치 잠금을 잡지 못함 — 잠금 없이 계속: {why}") and the caller goes on.
damsul::NamedLockAttempt take_install_lock(const std::filesystem::path& root);

/// When a cut-off swap is left, takes the lock as above and puts it back.
void recover_cut_off_swap(const std::filesystem::path& app_dir);

}  // namespace launcher
