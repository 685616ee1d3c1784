#include "launcher/update_check.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "common/crypto/background_sha256.h"
#include "common/crypto/published_signature.h"
#include "common/crypto/sha256.h"
#include "common/crypto/update_key.h"
#include "common/environment.h"
#include "common/error.h"
#include "common/http/http_client.h"
#include "common/process_snapshot.h"
#include "common/tree_removal.h"
#include "common/utf8.h"
#include "common/zip/zip_reader.h"
#include "launcher/app_location.h"
#include "launcher/build_settings.h"
#include "launcher/os.h"
#include "launcher/update_reply.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

constexpr double kCheckTimeout = 5;
constexpr double kDownloadTimeout = 60;
constexpr std::size_t kCopyChunk = 1 << 20;
constexpr const char* kUserAgent = "DamsulStudio";
// Beside the app code folder, as the updater finds it in `_internal`.
constexpr const char* kUpdateKeyFile = "update_key.pem";

std::string message_of(const std::exception& e) {
  const auto* error = dynamic_cast<const damsul::Error*>(&e);
  return error ? error->message() : std::string(e.what());
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The body in memory (the check's reply is small), checked against its length.
class TextSink : public damsul::HttpBodySink {
 public:
  void begin(const damsul::HttpResponseHead& head) override {
    declared_ = damsul::declared_length(head.content_length);
  }
  void write(std::string_view piece) override { text += piece; }
  void check_complete() const {
    if (declared_ && text.size() != *declared_)
      throw damsul::NetworkError("ConnectionError", "the reply was cut short");
  }
  std::string text;

 private:
  std::optional<std::uint64_t> declared_;
};

// The body streamed to a file, never held whole in memory, and hashed on the way.
class FileSink : public damsul::HttpBodySink {
 public:
  explicit FileSink(fs::path file) : file_(std::move(file)) {}
  void begin(const damsul::HttpResponseHead& head) override {
    declared_ = damsul::declared_length(head.content_length);
    out_ = os().fs->create_output_file(file_);
  }
  void write(std::string_view piece) override {
    out_->write(piece);
    hash_.update(piece);
    got += piece.size();
  }
  void finish() {
    if (out_) out_->close();
    if (declared_ && got != *declared_) {
      throw damsul::NetworkError("ConnectionError", "the download was cut short (" +
                                                        std::to_string(got) + " of " +
                                                        std::to_string(*declared_) + " bytes)");
    }
  }
  damsul::Sha256Digest digest() { return hash_.finish(); }
  std::uint64_t got = 0;

 private:
  damsul::BackgroundSha256 hash_;
  fs::path file_;
  std::unique_ptr<damsul::OutputFile> out_;
  std::optional<std::uint64_t> declared_;
};

void get(const std::string& url, double timeout, damsul::HttpBodySink& sink) {
  os().http_client(timeout)->get({url, kUserAgent}, sink);
}

// Removes a tree, failures raised.
void remove_tree(const fs::path& folder) {
  if (os().fs->entry_kind(folder) == damsul::EntryKind::kMissing) return;
  if (os().fs->entry_kind(folder) != damsul::EntryKind::kFolder) {
    os().fs->remove_file(folder);
    return;
  }
  damsul::remove_tree_once(*os().fs, folder,
                           [](const std::function<void()>& step, const fs::path&) { step(); });
}

// Creates `folder` and its missing parents.
void create_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  for (fs::path at = folder; !at.empty() && os().fs->entry_kind(at) == damsul::EntryKind::kMissing;
       at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) os().fs->create_output_folder(*it);
}

void copy_one_file(const fs::path& from, const fs::path& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) throw damsul::OsError::from_errno("open", 2, {from});
  const auto out = os().fs->create_output_file(to);
  std::vector<char> chunk(kCopyChunk);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (in.gcount() > 0)
      out->write(std::string_view(chunk.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) throw damsul::OsError::from_errno("read", 5, {from});
  out->close();
}

// Copies a folder tree, folder by folder from a list rather than by recursion.
// Links are not followed and not made: a link inside is left out of the copy.
void copy_tree(const fs::path& from, const fs::path& to) {
  os().fs->create_output_folder(to);
  std::vector<std::pair<fs::path, fs::path>> folders = {{from, to}};
  while (!folders.empty()) {
    const auto [source, target] = folders.back();
    folders.pop_back();
    for (const fs::path& name : os().fs->list_folder(source)) {
      const damsul::EntryKind kind = os().fs->entry_kind(source / name);
      if (kind == damsul::EntryKind::kFolder) {
        os().fs->create_output_folder(target / name);
        folders.emplace_back(source / name, target / name);
      } else if (kind == damsul::EntryKind::kFile) {
        copy_one_file(source / name, target / name);
      }
    }
  }
}

void ignoring_failure(const std::function<void()>& step) {
  try {
    step();
  } catch (const damsul::Error&) {
  }
}

// Replaces the app code folder with the archive's contents, or puts the backup
// back when that fails. Returns whether the new app is in place.
bool replace(const fs::path& app_dir, const fs::path& backup, const fs::path& archive,
             const std::string& version) {
  try {
    remove_tree(app_dir);
    create_folders(app_dir);
    // The entry script last: an app folder with it is a complete one, also for the
    // next start after a cut.
    damsul::ZipArchive(archive).extract_all(app_dir, *os().fs, ENTRY_SCRIPT);
  } catch (const std::exception& e) {
    err_line("[updater] 패치 적용 실패, 복원 중: " + message_of(e));
    try {
      remove_tree(app_dir);
      copy_tree(backup, app_dir);
      out_line("[updater] 복원 완료. 기존 버전으로 실행합니다.");
    } catch (const std::exception& e2) {
      err_line("[updater] 복원 실패: " + message_of(e2));
    }
    return false;
  }
  out_line("[updater] v" + version + " 패치 적용 완료!");
  ignoring_failure([&] { remove_tree(backup); });
  return true;
}

// What the reply says the archive is must be what arrived.
void check_against_reply(const UpdateReply& reply, std::uint64_t got,
                         const damsul::Sha256Digest& digest) {
  if (reply.size && *reply.size != std::to_string(got)) {
    throw damsul::GeneralError("받은 크기가 다름(" + std::to_string(got) + "/" + *reply.size + ")");
  }
  if (reply.sha256 && damsul::ascii_lower(*reply.sha256) != damsul::hex(digest)) {
    throw damsul::GeneralError("받은 파일의 SHA-256이 다름");
  }
}

// Downloads the archive and proves it: its length, the reply's digest and size,
// and with a key its signature. Returns the bytes received.
std::uint64_t download(const UpdateReply& reply, const fs::path& archive,
                       const std::optional<damsul::UpdateKey>& key) {
  FileSink sink(archive);
  const damsul::HttpRequest request{reply.download_url, kUserAgent};
  os().http_client(kDownloadTimeout)->get(request, sink);
  sink.finish();
  const damsul::Sha256Digest digest = sink.digest();
  check_against_reply(reply, sink.got, digest);
  if (key) {
    damsul::check_published_signature(*os().http_client(kDownloadTimeout), request, *key, digest);
  }
  return sink.got;
}

// The archive proven first; only then the backup and the replacement.
bool download_and_replace(const fs::path& app_dir, const UpdateReply& reply,
                          const fs::path& archive, const std::optional<damsul::UpdateKey>& key) {
  try {
    const std::uint64_t got = download(reply, archive, key);
    out_line("[updater] 다운로드 완료 (" + std::to_string(kilobytes_rounded(got)) + " KB)");
    if (key) out_line("[updater] 패치 서명 확인 완료 (키 " + key->id() + ")");
  } catch (const std::exception& e) {
    out_line("[updater] 다운로드 실패: " + message_of(e));
    return false;
  }
  fs::path backup = app_dir;
  backup += "_backup";
  try {
    remove_tree(backup);
    copy_tree(app_dir, backup);
  } catch (const std::exception& e) {
    out_line("[updater] 백업 실패: " + message_of(e));
    return false;
  }
  return replace(app_dir, backup, archive, reply.version);
}

bool apply(const fs::path& app_dir, const UpdateReply& reply) {
  std::optional<damsul::UpdateKey> key;
  try {
    key = damsul::load_update_key(*os().fs, app_dir.parent_path() / kUpdateKeyFile);
  } catch (const damsul::Error& e) {
    out_line("[updater] 업데이트 건너뜀: " + e.message());
    return false;
  }
  out_line("[updater] 패치 다운로드 중...");
  const fs::path archive = os().fs->temp_folder() / patch_archive_name(reply.version);
  const bool applied = download_and_replace(app_dir, reply, archive, key);
  // Also what a failed download left: nothing of it stays in the temporary folder.
  ignoring_failure([&] {
    if (os().fs->entry_kind(archive) != damsul::EntryKind::kMissing) os().fs->remove_file(archive);
  });
  return applied;
}

}  // namespace

std::string update_api() {
  const std::optional<std::string> configured =
      damsul::get_environment_variable("DAMSUL_UPDATE_API");
  if (configured && !configured->empty()) return *configured;
  return std::string("https://") + settings::UPDATE_HOST + "/api/update";
}

bool check_and_apply_update(const fs::path& app_dir) {
  const std::string version = version_in_config(read_text(app_dir / "config.py"));
  out_line("[updater] 현재 버전: v" + version);
  UpdateReply reply;
  try {
    TextSink sink;
    get(update_api() + "/check?current_version=" + version, kCheckTimeout, sink);
    sink.check_complete();
    reply = parse_update_reply(sink.text);
  } catch (const std::exception& e) {
    out_line("[updater] 서버 확인 실패 (오프라인?): " + message_of(e));
    return false;
  }
  // One static reply serves every client: the version it offers is no update for
  // the install that already runs it.
  if (!reply.update_available || reply.version == version) {
    out_line("[updater] 최신 버전입니다.");
    return true;
  }
  out_line("[updater] 새 버전 v" + reply.version + " 발견!");
  for (const std::string& line : release_note_lines(reply.release_notes)) {
    out_line("[updater]   " + line);
  }
  if (reply.download_url.empty()) {
    out_line("[updater] 다운로드 URL 없음. 업데이트 스킵.");
    return true;
  }
  return apply(app_dir, reply);
}

}  // namespace launcher
