// Fetching the patch archive and proving it whole before anything is replaced.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/crypto/update_key.h"
#include "common/install/patch_download.h"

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

/// The proven archive of a run. The archive lies in the install's keep folder
/// when one could be had (common/install/patch_download.h), else at `dst`; the
/// keep folder goes, with the archive, when this object does.
struct DownloadedPatch {
  std::filesystem::path archive;
  /// The archive's version, when a key asked for it (a delta's: its manifest's `to`).
  std::optional<std::string> version;
  std::unique_ptr<damsul::install::PatchDownload> keeper;
};

/// The keep folder of the install at `root` for this account, and the injected
/// clock's now (common/install/patch_download.h).
damsul::install::PatchKeeping patch_keeping(const std::filesystem::path& root);

/// Fetches `url` through the shared patch pipeline (common/install/patch_download.h:
/// its bounds of size and time, its length and signature checks, resuming within
/// the run and, in the install's keep folder, across runs; `dst`, a file in the
/// run's private work folder, when nothing can be kept) and verifies it: with a
/// key, the signature ("패치 서명 확인 완료 (키 {id})") and the version ("패치 버전
/// 확인 완료 (v{version})"), both before the archive is tested any further; it
/// opens as a ZIP archive; every member passes its CRC-32 test; the entry script
/// stands at the top level, or (a delta) the manifest without it. While a body
/// arrives on a console, the progress line shows
/// (common/install/download_progress.h); when a response continues the archive,
/// logs "다운로드 이어받기 ({kib} KB부터)" with the bytes already there.
/// Up to `tries` attempts, each resuming what the one before left when the server
/// allows; after a failed one it logs the retry line under `root` and waits 2 s ×
/// the attempt's number (also after the last). A version refusal (VersionError)
/// is final: the same archive would come again.
/// Logs "다운로드 완료 ({kib} KB)" on success and returns the archive. Throws the
/// last attempt's failure unchanged, or the general error "다운로드 실패" when
/// `tries` is below 1. An interruption ends it at once.
DownloadedPatch download(const std::string& url, const std::filesystem::path& dst,
                         const std::filesystem::path& root, const PatchTrust& trust, int tries = 3);

/// One attempt of download(), without its retry line and wait and without the
/// keep folder: for a patch that has a fallback of its own (a delta, small and
/// never kept for a later run); it resumes within the attempt when the server
/// allows.
DownloadedPatch download_once(const std::string& url, const std::filesystem::path& dst,
                              const std::filesystem::path& root, const PatchTrust& trust);

}  // namespace updater
