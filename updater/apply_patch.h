// Installing a patch archive as the app code folder, by renames with rollback,
// or staging it for the launcher's next start when the folder stays locked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/crypto/update_key.h"

#include "updater/download.h"
#include "updater/patch_outcome.h"

namespace updater {

/// Checks that the install can be written, drops an earlier staged patch, downloads
/// and verifies `url` into the install's keep folder, else the run's private
/// work folder in the temporary folder (see download();
/// common/install/patch_work_folder.h), checks the
/// space, extracts into `app_upd` (a delta, known by its manifest: builds the new
/// app there from the installed one and the delta; when the delta cannot serve,
/// and its address follows the publisher's naming, the full archive beside it is
/// fetched instead, with one log line), then moves `app` to `app_bak` and
/// `app_upd` to `app`. When `app` cannot be moved even after the app (`pid`, 0 for none) was
/// ended again, stages `app_upd` as `app_new` with the marker `UPDATE_PENDING`.
/// With a key, only an archive signed with it, of the version it was offered as
/// and not older than the install's floor, is extracted (see download()); after
/// the swap its version is recorded as applied (common/install/release_order.h).
/// The extracted files are flushed to disk before `app` is moved: a flush that
/// fails (also one made ahead while extracting) fails the patch with the old app
/// in place. Returns kOk or kDeferred; throws on every other end, after a
/// rollback where one applies. The temporary folder and the work folder are removed on every way
/// out, except the work folder after a failed rollback.
PatchOutcome apply_patch(const std::filesystem::path& root, const std::string& url,
                         std::uint32_t pid = 0, const PatchTrust& trust = {});

// The same in two halves, for the orders that fetch the patch while the app runs.

/// What the first half leaves for the second: the version the archive states
/// (when a key asked for it), to be recorded as applied after the swap.
struct StagedPatch {
  std::optional<std::string> version;
};

/// apply_patch up to the swap, which ends and moves nothing of the app: checks,
/// drops an earlier staged patch, downloads, verifies, extracts into `app_upd`
/// and flushes. On every failure `app_upd` and the temporary folder are removed.
StagedPatch stage_patch(const std::filesystem::path& root, const std::string& url,
                        const PatchTrust& trust = {});

/// apply_patch from the swap on, with a patch that stage_patch left in `app_upd`:
/// swaps it in with the rollback, or defers it when `app` stays locked (ending
/// `pid` once more). Returns kOk or kDeferred; throws as apply_patch does.
PatchOutcome install_staged_patch(const std::filesystem::path& root, std::uint32_t pid,
                                  const StagedPatch& staged);

/// Keeps the patch that stage_patch left in `app_upd` for the launcher's next
/// start, as a deferral does: renames it to `app_new`, then writes the marker
/// `UPDATE_PENDING`. Throws the OS error of the rename or the marker, with
/// `app_upd` removed; a pending folder without its marker is ignored by the
/// launcher and removed by the next run.
void keep_staged_patch_for_next_start(const std::filesystem::path& root);

}  // namespace updater
