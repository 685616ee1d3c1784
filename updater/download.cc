#include "updater/download.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "common/crypto/background_sha256.h"
#include "common/crypto/published_signature.h"
#include "common/error.h"
#include "common/http/http_client.h"
#include "common/zip/zip_reader.h"
#include "updater/install_tree.h"
#include "updater/os.h"
#include "updater/report.h"

namespace updater {
namespace {

constexpr const char* kUserAgent = "DamsulUpdater";
constexpr double kRetryWaitStep = 2.0;
// No patch is larger; a body beyond this (or beyond what the temporary folder's
// volume can take with some room to spare) is refused before it fills the disk.
constexpr std::uint64_t kMostBody = std::uint64_t{8} << 30;
constexpr std::uint64_t kRoomToSpare = 52428800;  // 50 MiB

std::uint64_t body_limit(const std::filesystem::path& folder) {
  try {
    const std::uint64_t free = os().fs->free_space(folder);
    return std::min(kMostBody, free > kRoomToSpare ? free - kRoomToSpare : 0);
  } catch (const damsul::Error&) {
    return kMostBody;
  }
}

[[noreturn]] void too_large(std::uint64_t limit) {
  throw damsul::GeneralError("받을 크기가 한도를 넘음(" + std::to_string(limit / 1048576) + "MB)");
}

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Compared as digits, so that a length too large for any integer is simply larger.
bool number_above(const std::string& digits, std::uint64_t value) {
  const std::size_t first = digits.find_first_not_of('0');
  const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
  const std::string limit = std::to_string(value);
  return significant.size() != limit.size() ? significant.size() > limit.size()
                                            : significant > limit;
}

// Writes the body to the file from its first byte, counting and hashing what
// arrives: the signature check needs no second read of the archive.
class FileSink : public damsul::HttpBodySink {
 public:
  explicit FileSink(const std::filesystem::path& dst) : dst_(dst) {}

  void begin(const damsul::HttpResponseHead& head) override {
    declared_ = head.content_length;
    limit_ = body_limit(dst_.parent_path());
    if (declared_ && all_digits(*declared_) && number_above(*declared_, limit_)) too_large(limit_);
    file_ = os().fs->create_output_file(dst_);
  }
  void write(std::string_view piece) override {
    if (piece.size() > limit_ - got_) too_large(limit_);
    file_->write(piece);
    hash_.update(piece);
    got_ += piece.size();
  }
  void close() {
    if (file_) file_->close();
  }

  std::uint64_t got() const { return got_; }
  damsul::Sha256Digest digest() { return hash_.finish(); }
  const std::optional<std::string>& declared() const { return declared_; }

 private:
  std::filesystem::path dst_;
  std::unique_ptr<damsul::OutputFile> file_;
  std::optional<std::string> declared_;
  std::uint64_t limit_ = kMostBody;
  std::uint64_t got_ = 0;
  damsul::BackgroundSha256 hash_;
};

// Compared as digits, so that a length too large for any integer simply differs.
bool same_number(const std::string& digits, std::uint64_t value) {
  const std::size_t first = digits.find_first_not_of('0');
  const std::string significant = first == std::string::npos ? "" : digits.substr(first);
  return significant == (value == 0 ? "" : std::to_string(value));
}

void check_length(std::uint64_t got, const std::optional<std::string>& declared) {
  if (declared && all_digits(*declared) && !same_number(*declared, got)) {
    throw damsul::GeneralError("받은 크기가 다름(" + std::to_string(got) + "/" + *declared + ")");
  }
  if (got == 0) throw damsul::GeneralError("받은 크기가 0");
}

void check_archive(const std::filesystem::path& file) {
  const damsul::ZipArchive archive(file);
  if (const auto bad = archive.first_bad_member()) {
    throw damsul::DamagedArchiveError("손상된 항목: " + *bad);
  }
  if (!archive.has_top_level_file(ENTRY_SCRIPT)) {
    throw damsul::DamagedArchiveError("패치 파일 손상(main 없음)");
  }
}

// One attempt; returns the bytes received.
std::uint64_t fetch_and_check(const std::string& url, const std::filesystem::path& dst,
                              const std::filesystem::path& root,
                              const std::optional<damsul::UpdateKey>& key) {
  FileSink sink(dst);
  const damsul::HttpRequest request{url, kUserAgent};
  os().http->get(request, sink);
  // A response without a 2xx status throws above, so the file exists here.
  sink.close();
  check_length(sink.got(), sink.declared());
  if (key) {
    // Before the archive is even opened: what the key does not vouch for is not parsed.
    damsul::check_published_signature(*os().http, request, *key, sink.digest());
    log(root, "패치 서명 확인 완료 (키 " + key->id() + ")");
  }
  check_archive(dst);
  return sink.got();
}

}  // namespace

void download(const std::string& url, const std::filesystem::path& dst,
              const std::filesystem::path& root, const std::optional<damsul::UpdateKey>& key,
              int tries) {
  if (tries < 1) throw damsul::GeneralError("다운로드 실패");
  std::exception_ptr last_failure;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    try {
      const std::uint64_t got = fetch_and_check(url, dst, root, key);
      log(root, "다운로드 완료 (" + std::to_string(got / 1024) + " KB)");
      return;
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
