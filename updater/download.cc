#include "updater/download.h"

#include <cstdint>
#include <exception>
#include <optional>

#include "common/base/error.h"
#include "common/install/delta_manifest.h"
#include "common/install/patch_download.h"
#include "common/install/release_order.h"
#include "common/install/trust_wording.h"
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
  if (!archive.has_top_level_file(ENTRY_SCRIPT) && !damsul::install::is_delta(archive)) {
    throw damsul::DamagedArchiveError("패치 파일 손상(main 없음)");
  }
}

struct Fetched {
  std::uint64_t size = 0;
  std::optional<std::string> version;
};

// One attempt.
Fetched fetch_and_check(const std::string& url, const std::filesystem::path& dst,
                        const std::filesystem::path& root, const PatchTrust& trust) {
  const damsul::install::PatchFetch fetch{*os().http,   url,       kUserAgent,     std::nullopt,
                                          std::nullopt, trust.key, *os().monotonic};
  Fetched fetched{damsul::install::fetch_patch(*os().fs, fetch, dst).size, std::nullopt};
  if (trust.key) {
    log(root, "패치 서명 확인 완료 (키 " + trust.key->id() + ")");
    std::optional<std::string> offered;
    if (!trust.offered_version.empty()) offered = trust.offered_version;
    fetched.version = damsul::install::check_offered_release(
        dst, offered, damsul::install::install_floor(damsul::install::InstallPaths::of_root(root)));
    log(root, "패치 버전 확인 완료 (v" + *fetched.version + ")");
  }
  check_archive(dst);
  return fetched;
}

}  // namespace

std::optional<std::string> download_once(const std::string& url, const std::filesystem::path& dst,
                                         const std::filesystem::path& root,
                                         const PatchTrust& trust) {
  const Fetched fetched = fetch_and_check(url, dst, root, trust);
  log(root, "다운로드 완료 (" + std::to_string(fetched.size / 1024) + " KB)");
  return fetched.version;
}

std::optional<std::string> download(const std::string& url, const std::filesystem::path& dst,
                                    const std::filesystem::path& root, const PatchTrust& trust,
                                    int tries) {
  if (tries < 1) throw damsul::GeneralError("다운로드 실패");
  std::exception_ptr last_failure;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    try {
      return download_once(url, dst, root, trust);
    } catch (const damsul::install::VersionError&) {
      throw;
    } catch (const damsul::Error& e) {
      // Every failure is fetched again, a damaged archive like a dropped line.
      last_failure = std::current_exception();
      log(root, "다운로드 재시도 " + std::to_string(attempt) + "/" + std::to_string(tries) + ": " +
                    e.kind() + ": " + damsul::install::user_message(e));
    }
    os().sleeper->sleep(kRetryWaitStep * attempt);
  }
  std::rethrow_exception(last_failure);
}

}  // namespace updater
