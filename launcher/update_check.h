// The online update check: asks the update service whether a newer app payload
// exists and, if so, downloads it and puts it in place of the app code folder,
// with a full copy of the old folder (`app_backup`) to fall back on. No step of
// the start calls it; the command `--check-update` runs it.
#pragma once

#include <filesystem>
#include <string>

namespace launcher {

/// The update service's base address: the environment's DAMSUL_UPDATE_API when
/// set (tests, staging services), else "https://{build setting}/api/update".
std::string update_api();

/// Runs the check for the app code folder `app_dir`, reporting on the console
/// ("[updater] …" lines). Returns true when it ended on "최신 버전입니다.", "다운로드
/// URL 없음" or "패치 적용 완료!", false on every other end (the restore path
/// included). Never throws an error.
bool check_and_apply_update(const std::filesystem::path& app_dir);

}  // namespace launcher
