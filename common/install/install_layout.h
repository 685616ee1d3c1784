// The install tree that the updater and the launcher share on disk: every name
// in it, the tests both programs apply to it, and where its key and lock are.
//
//   DamsulStudio.exe          the launcher; its image name marks the app's processes
//   DamsulUpdater.exe         the updater; replaced only by a release's install files
//   _internal/                the runtime folder
//   _internal/app             the app code folder (holds the entry script)
//   _internal/app_upd         work folder: an extracted patch before the swap, or
//                             an incomplete app moved aside by a recovery
//   _internal/app_bak         backup folder: the previous app during a swap
//   _internal/app_new         pending folder: a complete app for the next start
//   _internal/UPDATE_PENDING  pending marker: announces the pending folder
//   _internal/app_backup      the online check's copy of the app while it replaces it
//   _internal/update_key.pem  the public key every patch must be signed with, when present
//   _internal/install_exchange(.done)  an exchange of install files under way, or
//                             committed with old files left (install_exchange.h);
//                             `{name}.new` and `{name}.old` beside the files it names
//   _internal/download_{user} keep folder: this account's unfinished patch archive
//                             (patch.zip) and its description (patch.zip.keep),
//                             kept for the next run (patch_download.h); mode 0700
//   _internal/update_channel  the release channel the install follows, when not "stable"
//   _internal/install_id      the install's random id for staged rollouts (install_identity.h)
//
// Every change of the app code folder by the updater is a rename between
// siblings on one volume, so a complete app always exists under `app`, `app_bak`
// or (during the online check) `app_backup`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/crypto/update_key.h"
#include "common/files/file_system.h"

namespace damsul::install {

inline constexpr const char* APP_EXE = "DamsulStudio.exe";
inline constexpr const char* UPDATER_EXE = "DamsulUpdater.exe";
inline constexpr const char* RUNTIME_DIR = "_internal";
inline constexpr const char* APP_DIR = "app";
inline constexpr const char* WORK_DIR = "app_upd";
inline constexpr const char* BACKUP_DIR = "app_bak";
inline constexpr const char* PENDING_DIR = "app_new";
inline constexpr const char* PENDING_MARKER = "UPDATE_PENDING";
/// The online check's full copy of the app code folder: its path with this appended.
inline constexpr const char* CHECK_BACKUP_SUFFIX = "_backup";
inline constexpr const char* UPDATE_KEY_FILE = "update_key.pem";
/// The keep folder's name: this prefix and the account's name (POSIX: the user id;
/// Windows: the user name without its domain), every byte outside [0-9A-Za-z._-]
/// written as %XX. Inside it, the archive and its description.
inline constexpr const char* KEPT_FOLDER_PREFIX = "download_";
inline constexpr const char* KEPT_ARCHIVE_FILE = "patch.zip";
inline constexpr const char* KEPT_META_FILE = "patch.zip.keep";
/// The file name of the app payload's entry script; its presence marks a usable app.
inline constexpr const char* ENTRY_SCRIPT = "main.py";
/// The payload's settings module, which states the app's version.
inline constexpr const char* CONFIG_FILE = "config.py";
/// The version of an app whose settings do not state one.
inline constexpr const char* UNKNOWN_VERSION = "0.0.0";

/// The paths of one install's runtime folder. Every program derives them here.
struct InstallPaths {
  /// From the app code folder (`.../_internal/app`, or in development mode any
  /// folder: its siblings play the same roles).
  static InstallPaths around_app(const std::filesystem::path& app_dir);
  /// From the install root (the folder of both executables).
  static InstallPaths of_root(const std::filesystem::path& root);

  std::filesystem::path runtime;  // _internal
  std::filesystem::path app;
  std::filesystem::path work;          // app_upd
  std::filesystem::path backup;        // app_bak
  std::filesystem::path pending;       // app_new
  std::filesystem::path marker;        // UPDATE_PENDING
  std::filesystem::path check_backup;  // app_backup
  std::filesystem::path key_file;

  /// The install root: the runtime folder's parent.
  std::filesystem::path root() const { return runtime.parent_path(); }
};

/// The app folder sentinel: whether the entry script exists directly inside
/// `folder` (links followed; a dangling link or a path that cannot be examined
/// is absent).
bool has_app(FileSystem& fs, const std::filesystem::path& folder);

/// Whether `folder` may be put in place as the app code folder: a real folder
/// (never a link or junction, which could lead anywhere outside the install)
/// with the entry script at its top level.
bool is_complete_app_folder(FileSystem& fs, const std::filesystem::path& folder);

/// The first `'version': '…'` entry of the settings module's text (optional
/// white space around the colon); UNKNOWN_VERSION when there is none.
std::string version_in_config(std::string_view config_text);

/// The version the app in `app_dir` states in its settings module, read as UTF-8
/// text; UNKNOWN_VERSION when the file cannot be read, is not UTF-8, or states none.
std::string app_version(const std::filesystem::path& app_dir);

/// The key compiled into this build (DAMSUL_UPDATE_KEY), if any.
std::string_view pinned_key_pem();

/// The key that the install's patches must be signed with. Without a pinned key
/// (`pinned_pem` empty): nothing when the key file is absent, UpdateKeyError when
/// it is there but unusable. With one: the pinned key, whether or not the file
/// exists; a key file that holds another key, or none, is an UpdateKeyError.
std::optional<UpdateKey> load_install_key(FileSystem& fs, const InstallPaths& paths,
                                          std::string_view pinned_pem = pinned_key_pem());

/// The keep folder of the account `user` (as damsul::current_user() gives it):
/// `paths.runtime / (KEPT_FOLDER_PREFIX + the escaped name)`.
std::filesystem::path kept_download_folder(const InstallPaths& paths, std::string_view user);

/// The name of the per-install lock that keeps the two programs from changing
/// one install's tree at the same time: the same for every spelling of the root.
std::string install_lock_name(const std::filesystem::path& root);

/// A name beside `taken` for moving an entry aside without deleting it: `taken`
/// itself when nothing is there, else `taken` with ".1", ".2", … appended, the
/// first that is free.
std::filesystem::path free_name_beside(FileSystem& fs, const std::filesystem::path& taken);

}  // namespace damsul::install
