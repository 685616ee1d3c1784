// Replacing install files (the executables, the runtime's files, the key) with
// the same guarantee as the app swap: after any cut, the install holds all old
// files with the old app, or all new files with the new app.
//
// A release carries its install files under INSTALL_FILES_DIR, at their paths
// relative to the install root; extracted with the app, they lie in the work
// folder's INSTALL_FILES_DIR until the exchange. The exchange, in order:
//   1. the manifest EXCHANGE_FILE in `_internal` names every file and whether
//      the install had it (written to a fresh name, flushed, renamed in place);
//   2. each file is staged beside its target as `{name}.new`;
//   3. the app is moved aside (`app` to `app_bak`, by the caller);
//   4. each target becomes `{name}.old` and `{name}.new` the target;
//   5. the new app goes in place (by the caller);
//   6. commit: the manifest is renamed to EXCHANGE_DONE_FILE, the point after
//      which the new set stays;
//   7. the `.old` files go, then the done file. An `.old` that cannot go yet
//      (the running updater's own image on Windows) keeps the done file for the
//      next start, which removes what is left.
// A cut before 6 is undone at the next start of either program (every file back
// as the manifest says, the app from `app_bak`); a cut after it is finished.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/files/file_system.h"
#include "common/install/install_layout.h"
#include "common/zip/zip_reader.h"

namespace damsul::install {

/// The folder of install files in a release archive and in the work folder.
inline constexpr const char* INSTALL_FILES_DIR = "_install";
/// In `_internal`: the exchange under way, and the one committed.
inline constexpr const char* EXCHANGE_FILE = "install_exchange";
inline constexpr const char* EXCHANGE_DONE_FILE = "install_exchange.done";
inline constexpr const char* STAGED_SUFFIX = ".new";
inline constexpr const char* REPLACED_SUFFIX = ".old";

/// Why an install file's path (relative to the install root, '/'-separated
/// UTF-8) may not be replaced by a release: it is the app's, or the install's
/// state, or one of the exchange's own names. Nothing: it may.
std::optional<std::string> install_file_refusal(std::string_view relative);

/// Whether a release archive carries install files (a member under
/// INSTALL_FILES_DIR, in any case: Windows extracts them into one folder).
bool carries_install_files(const ZipArchive& archive);

/// One file of an exchange.
struct ExchangedFile {
  std::string relative;  // from the install root, '/'-separated UTF-8
  bool had_original = false;
};

/// The install files waiting in `folder` (the work folder's INSTALL_FILES_DIR),
/// in a stable order; none when there is no such folder. Throws
/// DamagedArchiveError for a path install_file_refusal() refuses or an entry
/// that is not a regular file or folder.
std::vector<std::string> waiting_install_files(FileSystem& fs, const std::filesystem::path& folder);

/// One exchange of install files, steps 1-2, 4, 6 and 7 above.
class InstallExchange {
 public:
  /// Steps 1 and 2: writes the manifest for `relatives`, then moves each file
  /// from `folder` to its staged name (folders on the way made as needed).
  InstallExchange(FileSystem& fs, const InstallPaths& paths, const std::filesystem::path& folder,
                  const std::vector<std::string>& relatives);

  /// Step 4.
  void swap_files();
  /// Step 6.
  void commit();
  /// Step 7. Returns whether everything is gone (else the next start finishes).
  bool finish();
  /// Puts every old file back and the app from `app_bak`, then drops the
  /// manifest: the install as it was.
  void undo();

  std::size_t size() const { return files_.size(); }

 private:
  FileSystem& fs_;
  InstallPaths paths_;
  std::vector<ExchangedFile> files_;
};

/// What repair_install_exchange() did.
enum class ExchangeRepair { kNothing, kUndone, kFinished, kLeft };

/// Whether an exchange was left by a cut (or its clean-up is unfinished).
bool install_exchange_left(FileSystem& fs, const InstallPaths& paths);

/// At the start of either program, under the install lock: undoes an exchange
/// that was not committed, or finishes a committed one. kLeft: a manifest that
/// cannot be read, or a step that failed; the next start tries again. Never
/// throws for the file system's failures.
ExchangeRepair repair_install_exchange(FileSystem& fs, const InstallPaths& paths);

}  // namespace damsul::install
