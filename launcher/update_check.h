// The online update check: asks the update service whether a newer app payload
// exists and, if so, downloads it and puts it in place of the app code folder,
// with a full copy of the old folder (`app_backup`) to fall back on. No step of
// the start calls it; the command `--check-update` runs it. The download, its
// bounds and its proof are the patch pipeline both programs share
// (common/install/patch_download.h), into the install's keep folder (where an
// unfinished archive of an earlier check or updater is resumed, and this one's
// is kept, "[updater] 다운로드 이어받기 ({kib} KB부터)" saying when a response
// continues it), else a private work folder; the progress line shows while the
// body arrives on a console (common/install/download_progress.h).
//
// The install's channel (common/install/update_channel.h) picks the reply's
// address; a reply that offers its release to a share of the installs
// (`rollout`) reaches only the installs under that share, and every other
// install is told it is up to date.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace launcher {

/// The update service's base address: the environment's DAMSUL_UPDATE_API when
/// set (tests, staging services), else "https://{build setting}/api/update".
std::string update_api();

/// The check's address, without its query, for an install that follows
/// `channel` (common/install/update_channel.h).
std::string check_address(const std::string& channel);

/// Whether the install of `app_dir` takes the release `version` offered to
/// `percent` % of the installs (nothing: to every install), by the rollout rule
/// (common/install/rollout.h) over the install's id, which is made on first
/// need. An install whose id cannot be read or made stays out of every partial
/// share, with one console line saying so. Used by the check and by the
/// payload's question `--in-rollout`.
bool takes_offered_share(const std::filesystem::path& app_dir, const std::string& version,
                         std::optional<double> percent);

/// Runs the check for the app code folder `app_dir`, reporting on the console
/// ("[updater] …" lines). Returns true when it ended on "최신 버전입니다.", "다운로드
/// URL 없음" or "패치 적용 완료!", false on every other end (the restore path
/// included). Never throws an error.
bool check_and_apply_update(const std::filesystem::path& app_dir);

/// The command `--check-update`: under the install's lock, first puts right what
/// an earlier run left cut off (repair_install_locked), then runs the check.
/// Returns the exit status: 0 when the check ended well or another updater or
/// check holds the lock ("업데이트가 이미 진행 중 — 확인 건너뜀"), 1 otherwise.
int run_update_check(const std::filesystem::path& app_dir, bool installed);

}  // namespace launcher
