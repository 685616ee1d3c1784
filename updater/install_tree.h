// The install tree that the updater and the launcher share on disk.
//
//   DamsulStudio.exe          the launcher; its image name marks the app's processes
//   DamsulUpdater.exe         this program; never touched by a patch
//   _internal/                the runtime folder
//   _internal/app             the app code folder (holds the entry script)
//   _internal/app_upd         work folder: an extracted patch before the swap
//   _internal/app_bak         backup folder: the previous app during a swap
//   _internal/app_new         pending folder: a complete app for the next start
//   _internal/UPDATE_PENDING  pending marker: announces the pending folder
//
// Every change of the app code folder is a rename between siblings on one
// volume, so a complete app always exists under `app` or `app_bak`.
#pragma once

#include <filesystem>

namespace updater {

inline constexpr const char* APP_EXE = "DamsulStudio.exe";
inline constexpr const char* WORK_DIR = "app_upd";
inline constexpr const char* BACKUP_DIR = "app_bak";
inline constexpr const char* PENDING_DIR = "app_new";
inline constexpr const char* PENDING_MARKER = "UPDATE_PENDING";
/// In `_internal`: the public key that every patch must be signed with, when present.
inline constexpr const char* UPDATE_KEY_FILE = "update_key.pem";

/// The file name of the app payload's entry script; its presence marks a usable app.
inline constexpr const char* ENTRY_SCRIPT = "main.py";

/// The absolute folder that holds the updater's own executable. Never fails.
std::filesystem::path get_root();

/// The app folder sentinel: whether the entry script exists directly inside `d`
/// (links followed; a dangling link or a path that cannot be examined is absent).
bool _has_app(const std::filesystem::path& d);

}  // namespace updater
