// Fetching the patch archive and proving it whole before anything is replaced.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/crypto/update_key.h"

namespace updater {

/// What a patch must prove. With a key: its signature, and that its own version
/// (its settings module) is the one it was offered as (when one was) and not
/// below the install's floor (common/install/release_order.h). Without one:
/// nothing beyond a whole, readable archive.
struct PatchTrust {
  std::optional<damsul::UpdateKey> key;
  /// The version the app offered the patch as (--version); empty: none.
  std::string offered_version;
};

/// Fetches `url` into `dst` (a file in the run's private work folder) through the
/// shared patch pipeline (common/install/patch_download.h: its bounds of size and
/// time, its length and signature checks) and verifies it: with a key, the
/// signature ("패치 서명 확인 완료 (키 {id})") and the version ("패치 버전 확인
/// 완료 (v{version})"), both before the archive is tested any further; it opens as
/// a ZIP archive; every member passes its CRC-32 test; the entry script stands at
/// the top level, or (a delta) the manifest without it. A delta's version is its
/// manifest's `to`.
/// Up to `tries` attempts, each from scratch; after a failed one it logs the retry
/// line under `root` and waits 2 s × the attempt's number (also after the last).
/// A version refusal (VersionError) is final: the same archive would come again.
/// Logs "다운로드 완료 ({kib} KB)" on success and returns the archive's version
/// when a key asked for it. Throws the last attempt's failure unchanged, or the
/// general error "다운로드 실패" when `tries` is below 1. An interruption ends it
/// at once.
std::optional<std::string> download(const std::string& url, const std::filesystem::path& dst,
                                    const std::filesystem::path& root, const PatchTrust& trust,
                                    int tries = 3);

/// One attempt of download(), without its retry line and wait: for a patch that
/// has a fallback of its own (a delta).
std::optional<std::string> download_once(const std::string& url, const std::filesystem::path& dst,
                                         const std::filesystem::path& root,
                                         const PatchTrust& trust);

}  // namespace updater
