#include "updater/download.h"

#include <cstdint>
#include <ctime>
#include <exception>
#include <optional>

#include "common/base/error.h"
#include "common/install/install_layout.h"
#include "common/install/release_order.h"
#include "common/process/process_snapshot.h"
#include "common/zip/zip_reader.h"
#include "updater/install_tree.h"
#include "updater/os.h"
#include "updater/report.h"

namespace updater {
namespace {

constexpr const char* kUserAgent = "DamsulUpdater";
constexpr double kRetryWaitStep = 2.0;

void check_archive(const std::filesystem::path& file) {
  const damsul::ZipArchive archive(file);
  if (const auto bad = archive.first_bad_member()) {
    throw damsul::DamagedArchiveError("손상된 항목: " + *bad);
  }
  if (!archive.has_top_level_file(ENTRY_SCRIPT)) {
    throw damsul::DamagedArchiveError("패치 파일 손상(main 없음)");
  }
}

}  // namespace

damsul::install::PatchKeeping patch_keeping(const std::filesystem::path& root) {
  std::tm local = os().clock->local_now();
  local.tm_isdst = -1;
  return {damsul::install::kept_download_folder(damsul::install::InstallPaths::of_root(root),
                                                damsul::current_user()),
          static_cast<std::int64_t>(std::mktime(&local))};
}

DownloadedPatch download(const std::string& url, const std::filesystem::path& dst,
                         const std::filesystem::path& root, const PatchTrust& trust, int tries) {
  if (tries < 1) throw damsul::GeneralError("다운로드 실패");
  const damsul::install::PatchFetch fetch{
      .client = *os().http,
      .url = url,
      .user_agent = kUserAgent,
      .expected_size = std::nullopt,
      .expected_sha256 = std::nullopt,
      .key = trust.key,
      .clock = *os().monotonic,
      .progress = os().out,
      .on_resume =
          [&root](std::uint64_t from) {
            log(root, "다운로드 이어받기 (" + std::to_string(from / 1024) + " KB부터)");
          },
  };
  DownloadedPatch got;
  got.keeper =
      std::make_unique<damsul::install::PatchDownload>(*os().fs, fetch, dst, patch_keeping(root));
  std::exception_ptr last_failure;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    try {
      const damsul::install::FetchedPatch fetched =
          got.keeper->attempt([&](const std::filesystem::path& archive) {
            got.version.reset();
            if (trust.key) {
              log(root, "패치 서명 확인 완료 (키 " + trust.key->id() + ")");
              std::optional<std::string> offered;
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
      return got;
    } catch (const damsul::install::VersionError&) {
      throw;
    } catch (const damsul::Error& e) {
      // Every failure is fetched again, a damaged archive like a dropped line.
      last_failure = std::current_exception();
      log(root, "다운로드 재시도 " + std::to_string(attempt) + "/" + std::to_string(tries) + ": " +
                    e.kind() + ": " + e.message());
    }
    os().sleeper->sleep(kRetryWaitStep * attempt);
  }
  std::rethrow_exception(last_failure);
}

}  // namespace updater
