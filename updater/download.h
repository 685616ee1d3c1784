// Fetching the patch archive and proving it whole before anything is replaced.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/crypto/update_key.h"

namespace updater {

/// Fetches `url` into `dst` (a file in the run's private work folder) through the
/// shared patch pipeline (common/install/patch_download.h: its bounds of size and
/// time, its length and signature checks) and verifies it: it opens as a ZIP archive;
/// every member passes its CRC-32 test; the entry script stands at the top level.
/// With a `key`, the archive's signature (its address with ".sig" appended to the
/// path) is fetched after it in the same attempt and must prove the archive
/// signed with that key before anything else is checked; a missing or wrong
/// signature is a failed attempt (SignatureError). Logs "패치 서명 확인 완료 (키
/// {id})" when it passes.
/// Up to `tries` attempts, each from scratch; after a failed one it logs the retry
/// line under `root` and waits 2 s × the attempt's number (also after the last).
/// Logs "다운로드 완료 ({kib} KB)" on success. Throws the last attempt's failure
/// unchanged, or the general error "다운로드 실패" when `tries` is below 1. An
/// interruption ends it at once.
void download(const std::string& url, const std::filesystem::path& dst,
              const std::filesystem::path& root, const std::optional<damsul::UpdateKey>& key,
              int tries = 3);

}  // namespace updater
