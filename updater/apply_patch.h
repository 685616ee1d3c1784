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
/// and verifies `url` into the run's private work folder in the temporary folder
/// (common/install/patch_work_folder.h), checks the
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

}  // namespace updater
