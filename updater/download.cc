/*
 * Fetches a patch through the shared PatchDownload and proves it before use. fetch_of fills the
 * request from the injected os() services. attempt runs one fetch whose callback checks the
 * signature and version, then the ZIP itself. download repeats attempts on one keeper with growing
 * waits, while download_once makes a single attempt without the keep folder.
 */
#include "updater/download.h"

#include <cstdint>
#include <ctime>
#include <exception>
#include <optional>

#include "common/base/error.h"
#include "common/install/delta_manifest.h"
#include "common/install/install_layout.h"
#include "common/install/patch_download.h"
#include "common/install/release_order.h"
#include "common/install/trust_wording.h"
#include "common/process/process_snapshot.h"
#include "common/zip/zip_reader.h"
#include "updater/install_tree.h"
#include "updater/os.h"
#include "updater/report.h"

namespace updater {
namespace {

constexpr const char* kUserAgent = "DamsulUpdater";
constexpr double kRetryWaitStep = 2.0;

// A damaged member is reported before a missing entry script, so an archive with both faults gets
// the damaged-member message; a delta passes without the script.
void check_archive(const std::filesystem::path& file) {
  const damsul::ZipArchive archive(file);
  if (const auto bad = archive.first_bad_member()) {
    throw damsul::DamagedArchiveError("손상된 항목: " + *bad);
  }
  if (!archive.has_top_level_file(ENTRY_SCRIPT) && !damsul::install::is_delta(archive)) {
    throw damsul::DamagedArchiveError("패치 파일 손상(main 없음)");
  }
}

damsul::install::PatchFetch fetch_of(const std::string& url, const std::filesystem::path& root,
                                     const PatchTrust& trust) {
  return {
      .client = *os().http,
      .url = url,
      .user_agent = kUserAgent,
      .expected_size = std::nullopt,
      .expected_sha256 = std::nullopt,
      .key = trust.key,
      .clock = *os().monotonic,
      .progress = os().out,
      .on_resume =
          [root](std::uint64_t from) {
            // The resume offset is logged in whole KiB: 921600 bytes gives 900 KB.
            log(root, "다운로드 이어받기 (" + std::to_string(from / 1024) + " KB부터)");
          },
  };
}

// One attempt of `got`'s download, proven: the signature and version with a
// key, then the archive itself.
void attempt(DownloadedPatch& got, const std::filesystem::path& root, const PatchTrust& trust) {
  const damsul::install::FetchedPatch fetched =
      got.keeper->attempt([&](const std::filesystem::path& archive) {
        // Cleared first so a version from an earlier attempt never outlives a failed check.
        got.version.reset();
        if (trust.key) {
          log(root, "패치 서명 확인 완료 (키 " + trust.key->id() + ")");
          std::optional<std::string> offered;
          // An empty --version value means no offered version to match; only the install floor is
          // then checked.
          if (!trust.offered_version.empty()) offered = trust.offered_version;
          got.version = damsul::install::check_offered_release(
              archive, offered,
              damsul::install::install_floor(damsul::install::InstallPaths::of_root(root)));
          log(root, "패치 버전 확인 완료 (v" + *got.version + ")");
        }
        check_archive(archive);
      });
  log(root, "다운로드 완료 (" + std::to_string(fetched.size / 1024) + " KB)");
  got.archive = got.keeper->archive();
}

}  // namespace

damsul::install::PatchKeeping patch_keeping(const std::filesystem::path& root) {
  std::tm local = os().clock->local_now();
  // -1 lets mktime decide whether daylight saving applies to the local time.
  local.tm_isdst = -1;
  return {damsul::install::kept_download_folder(damsul::install::InstallPaths::of_root(root),
                                                damsul::current_user()),
          static_cast<std::int64_t>(std::mktime(&local))};
}

DownloadedPatch download_once(const std::string& url, const std::filesystem::path& dst,
                              const std::filesystem::path& root, const PatchTrust& trust) {
  DownloadedPatch got;
  got.keeper =
      std::make_unique<damsul::install::PatchDownload>(*os().fs, fetch_of(url, root, trust), dst);
  attempt(got, root, trust);
  return got;
}

DownloadedPatch download(const std::string& url, const std::filesystem::path& dst,
                         const std::filesystem::path& root, const PatchTrust& trust, int tries) {
  // Checked before any keeper exists, so no request or file is made.
  if (tries < 1) throw damsul::GeneralError("다운로드 실패");
  DownloadedPatch got;
  // Unlike download_once, this keeper has the keep folder, and it serves every attempt, so each
  // resumes what the one before left.
  got.keeper = std::make_unique<damsul::install::PatchDownload>(
      *os().fs, fetch_of(url, root, trust), dst, patch_keeping(root));
  std::exception_ptr last_failure;
  for (int attempt_number = 1; attempt_number <= tries; ++attempt_number) {
    try {
      attempt(got, root, trust);
      return got;
    } catch (const damsul::install::VersionError&) {
      throw;
    } catch (const damsul::Error& e) {
      // Every failure is fetched again, a damaged archive like a dropped line.
      last_failure = std::current_exception();
      log(root, "다운로드 재시도 " + std::to_string(attempt_number) + "/" + std::to_string(tries) +
                    ": " + e.kind() + ": " + damsul::install::user_message(e));
    }
    // Outside the try, so an exception from the wait leaves at once; three tries wait 2, 4 and 6
    // s.
    os().sleeper->sleep(kRetryWaitStep * attempt_number);
  }
  // Never null here: tries is at least 1, and every pass that did not return stored its failure.
  std::rethrow_exception(last_failure);
}

}  // namespace updater
