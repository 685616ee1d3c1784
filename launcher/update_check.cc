#include "launcher/update_check.h"

#include <functional>
#include <optional>

#include "common/base/clock.h"
#include "common/base/error.h"
#include "common/crypto/published_signature.h"
#include "common/crypto/sha256.h"
#include "common/crypto/signature.h"
#include "common/crypto/update_key.h"
#include "common/files/tree_copy.h"
#include "common/files/tree_removal.h"
#include "common/http/http_client.h"
#include "common/install/delta_install.h"
#include "common/install/install_exchange.h"
#include "common/install/install_identity.h"
#include "common/install/install_layout.h"
#include "common/install/patch_download.h"
#include "common/install/patch_work_folder.h"
#include "common/install/release_order.h"
#include "common/install/rollout.h"
#include "common/install/trust_wording.h"
#include "common/install/update_channel.h"
#include "common/process/environment.h"
#include "common/process/process_snapshot.h"
#include "common/zip/zip_reader.h"
#include "launcher/build_settings.h"
#include "launcher/cut_off_swap.h"
#include "launcher/install_repair.h"
#include "launcher/os.h"
#include "launcher/update_reply.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
namespace install = damsul::install;

constexpr double kCheckTimeout = 5;
constexpr double kReplyDeadline = 30;
constexpr double kDownloadTimeout = 60;
constexpr const char* kUserAgent = "DamsulStudio";

std::string message_of(const std::exception& e) {
  const auto* error = dynamic_cast<const damsul::Error*>(&e);
  return error ? install::user_message(*error) : std::string(e.what());
}

// The reply in memory, never more than a reply can be.
class ReplySink : public damsul::HttpBodySink {
 public:
  void begin(const damsul::HttpResponseHead& head) override {
    declared_ = damsul::declared_length(head.content_length);
    if (declared_ && *declared_ > MOST_REPLY_BYTES) too_large();
  }
  void write(std::string_view piece) override {
    if (piece.size() > MOST_REPLY_BYTES - text.size()) too_large();
    text += piece;
  }
  void check_complete() const {
    if (declared_ && text.size() != *declared_)
      throw damsul::NetworkError("ConnectionError", "the reply was cut short");
  }
  std::string text;

 private:
  [[noreturn]] static void too_large() {
    throw damsul::GeneralError("the reply is larger than " +
                               std::to_string(MOST_REPLY_BYTES / 1024) + " KB");
  }
  std::optional<std::uint64_t> declared_;
};

// With a key, the reply is the publisher's: signed like an archive, its `.sig`
// beside it, and not past its expiry.
void check_signed_reply(const damsul::HttpRequest& request, const std::string& body,
                        const damsul::UpdateKey& key) {
  try {
    damsul::check_published_signature(*os().http_client(kCheckTimeout), request, key,
                                      damsul::sha256(body));
  } catch (const damsul::SignatureError& e) {
    throw damsul::GeneralError("응답 서명 확인 실패: " + install::signature_cause(e));
  }
}

void check_fresh(const UpdateReply& reply) {
  const std::string expires = reply.expires.value_or("");
  const std::optional<std::int64_t> until = rfc3339_seconds(expires);
  if (!until || os().unix_now() >= *until) {
    throw damsul::GeneralError("업데이트 정보 만료 (" + (reply.expires ? expires : "없음") + ")");
  }
}

UpdateReply fetch_reply(const std::string& version, const std::string& channel,
                        const std::optional<damsul::UpdateKey>& key) {
  ReplySink sink;
  const damsul::HttpRequest request{check_address(channel) + "?current_version=" + version,
                                    kUserAgent, kReplyDeadline};
  os().http_client(kCheckTimeout)->get(request, sink);
  sink.check_complete();
  if (key) check_signed_reply(request, sink.text, *key);
  UpdateReply reply = parse_update_reply(sink.text);
  if (key) check_fresh(reply);
  return reply;
}

// Removes a tree, failures raised; a link at `folder` is removed as a link.
void remove_tree(const fs::path& folder) {
  const damsul::EntryKind kind = os().fs->entry_kind(folder);
  if (kind == damsul::EntryKind::kMissing) return;
  if (kind != damsul::EntryKind::kFolder) {
    os().fs->remove_file(folder);
    return;
  }
  damsul::remove_tree_once(*os().fs, folder,
                           [](const std::function<void()>& step, const fs::path&) { step(); });
}

void ignoring_failure(const std::function<void()>& step) {
  try {
    step();
  } catch (const damsul::Error&) {
  }
}

// Copies the complete app to the backup copy and puts the copy on disk before
// anything of the app is removed. An incomplete app is never copied over the
// backup, which may then be the only complete app.
void back_up(const fs::path& app_dir, const fs::path& backup) {
  if (!install::has_app(*os().fs, app_dir)) {
    throw damsul::GeneralError(std::string("앱 폴더가 완전하지 않음(") + install::ENTRY_SCRIPT +
                               " 없음)");
  }
  remove_tree(backup);
  damsul::copy_tree(*os().fs, app_dir, backup);
  os().fs->flush_volume(backup);
}

// Removes the app code folder, its entry script first: a folder cut off
// half-removed is then an incomplete app, which the next start puts the backup
// in place of, never a mix served as complete.
void remove_app(const fs::path& app_dir) {
  const fs::path entry = app_dir / install::ENTRY_SCRIPT;
  if (os().fs->entry_kind(entry) == damsul::EntryKind::kFile) os().fs->remove_file(entry);
  remove_tree(app_dir);
}

// The backup copied back, its entry script last.
void restore(const fs::path& app_dir, const fs::path& backup) {
  remove_app(app_dir);
  damsul::create_folders(*os().fs, app_dir);
  damsul::copy_tree_contents(*os().fs, backup, app_dir, install::ENTRY_SCRIPT);
  os().fs->flush_volume(app_dir);
}

// What goes in place of the app: a full archive, or an app built from a delta
// in the work folder.
struct NewApp {
  fs::path archive;
  std::optional<fs::path> built;
  // The full archive's download: its keep folder goes with it.
  std::unique_ptr<install::PatchDownload> download;
};

// Replaces the app code folder with the new app, or puts the backup back when
// that fails. Returns whether the new app is in place.
bool replace(const fs::path& app_dir, const fs::path& backup, const NewApp& new_app,
             const std::string& version) {
  try {
    remove_app(app_dir);
    damsul::create_folders(*os().fs, app_dir);
    // The entry script last: an app folder with it is a complete one, also for the
    // next start after a cut.
    if (new_app.built) {
      damsul::copy_tree_contents(*os().fs, *new_app.built, app_dir, install::ENTRY_SCRIPT);
    } else {
      damsul::ZipArchive(new_app.archive).extract_all(app_dir, *os().fs, install::ENTRY_SCRIPT);
    }
    // The backup copy goes only once the new app is on disk.
    os().fs->flush_volume(app_dir);
  } catch (const std::exception& e) {
    err_line("[updater] 패치 적용 실패, 복원 중: " + message_of(e));
    try {
      restore(app_dir, backup);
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

std::optional<std::uint64_t> stated_size(const std::optional<std::string>& size_text) {
  if (!size_text) return std::nullopt;
  const std::optional<std::uint64_t> size = damsul::declared_length(size_text);
  if (!size) throw damsul::GeneralError("응답의 크기가 숫자가 아님(" + *size_text + ")");
  return size;
}

// Where this account's unfinished full archive is kept between runs.
fs::path kept_folder(const fs::path& app_dir) {
  return install::kept_download_folder(install::InstallPaths::around_app(app_dir),
                                       damsul::current_user());
}

// What the reply says of a file to download: its address, SHA-256 and size.
struct Offered {
  std::string url;
  std::optional<std::string> sha256;
  std::optional<std::string> size;
};

// Downloads an offered file and proves it: its length, the reply's digest and
// size, and with a key its signature. With `keeping` it goes into the install's
// keep folder (an unfinished one stays there for the next check or updater,
// which resume it), else into the private work folder at `file`. The returned
// download holds the proven file (archive()); the keep folder goes with it.
std::unique_ptr<install::PatchDownload> download(const Offered& offered, const fs::path& file,
                                                 const std::optional<damsul::UpdateKey>& key,
                                                 damsul::HttpClient& client,
                                                 std::optional<install::PatchKeeping> keeping) {
  // A signed reply vouches for the file only through its digest and size.
  if (key && (!offered.sha256 || !offered.size)) {
    throw damsul::GeneralError("응답에 패치의 sha256과 size가 없음");
  }
  const install::PatchFetch fetch{
      .client = client,
      .url = offered.url,
      .user_agent = kUserAgent,
      .expected_size = stated_size(offered.size),
      .expected_sha256 = offered.sha256,
      .key = key,
      .clock = *os().monotonic,
      .progress = os().out,
      .on_resume =
          [](std::uint64_t from) {
            out_line("[updater] 다운로드 이어받기 (" + std::to_string(kilobytes_rounded(from)) +
                     " KB부터)");
          },
  };
  auto download = std::make_unique<install::PatchDownload>(*os().fs, fetch, file, keeping);
  // Without a key and a stated digest, the ZIP test is what finds a kept piece
  // altered in between: an archive put together from pieces passes it before
  // anything is backed up, or is fetched whole once more.
  const std::uint64_t got = download
                                ->attempt([&download](const fs::path& archive) {
                                  if (!download->pieced()) return;
                                  const damsul::ZipArchive zip(archive);
                                  if (const auto bad = zip.first_bad_member()) {
                                    throw damsul::DamagedArchiveError("손상된 항목: " + *bad);
                                  }
                                })
                                .size;
  out_line("[updater] 다운로드 완료 (" + std::to_string(kilobytes_rounded(got)) + " KB)");
  return download;
}

// Downloads and proves the patch: with a key also its version (a delta's is its
// manifest's).
std::unique_ptr<install::PatchDownload> download_and_prove(
    const fs::path& app_dir, const Offered& offered, const fs::path& file,
    const std::string& version, const std::optional<damsul::UpdateKey>& key,
    damsul::HttpClient& client, std::optional<install::PatchKeeping> keeping = std::nullopt) {
  auto fetched = download(offered, file, key, client, std::move(keeping));
  if (!key) return fetched;
  out_line("[updater] 패치 서명 확인 완료 (키 " + key->id() + ")");
  const install::InstallPaths paths = install::InstallPaths::around_app(app_dir);
  install::check_offered_release(fetched->archive(), version, install::install_floor(paths));
  out_line("[updater] 패치 버전 확인 완료 (v" + version + ")");
  return fetched;
}

// The new app built in the work folder from the delta the reply offers from
// the installed version, before anything of the app is touched (its base files
// come from the app). Nothing when the delta cannot serve: one line says so,
// and the full archive is fetched instead. A version refusal is final. A delta
// is small and fetched once: it is never kept for a later run.
std::optional<fs::path> build_from_offered_delta(const fs::path& app_dir, const UpdateReply& reply,
                                                 const std::optional<damsul::UpdateKey>& key,
                                                 damsul::HttpClient& client, const fs::path& work) {
  const std::optional<ReplyDelta> delta = delta_from(reply, install::app_version(app_dir));
  if (!delta) return std::nullopt;
  const fs::path file = work / "delta.zip";
  const fs::path built = work / install::APP_DIR;
  try {
    download_and_prove(app_dir, {delta->url, delta->sha256, delta->size}, file, reply.version, key,
                       client);
    if (!install::is_delta_file(file)) throw damsul::DamagedArchiveError("델타 패치가 아님");
    os().fs->create_new_folder(built);
    install::build_app_from_delta(*os().fs, install::OpenedDelta(file), app_dir, built);
    out_line("[updater] 델타 패치로 새 앱 구성 완료");
    // A full archive an earlier run kept is of no more use.
    install::discard_kept_download(*os().fs, kept_folder(app_dir));
    return built;
  } catch (const install::VersionError&) {
    throw;
  } catch (const damsul::Error& e) {
    out_line("[updater] 델타 패치를 쓸 수 없음 — 전체 패치로 진행: " + message_of(e));
  }
  ignoring_failure([&] { remove_tree(built); });
  ignoring_failure([&] { os().fs->remove_file(file); });
  return std::nullopt;
}

// An archive that cannot be read carries nothing here: its extraction fails
// later, and the backup is put back.
bool archive_carries_install_files(const fs::path& archive) {
  try {
    return install::carries_install_files(damsul::ZipArchive(archive));
  } catch (const damsul::Error&) {
    return false;
  }
}

// A release with install files needs the updater, which ends this program and
// replaces its executable; the updater proves the archive again itself.
bool hand_over_to_updater(const fs::path& app_dir, const UpdateReply& reply) {
  out_line(std::string("[updater] 설치 파일이 포함된 업데이트 — 업데이트 프로그램(") +
           install::UPDATER_EXE + ")으로 적용합니다");
  const fs::path root = install::InstallPaths::around_app(app_dir).root();
  try {
    os().start_program(root / install::UPDATER_EXE, root,
                       {"--url", reply.download_url, "--version", reply.version});
  } catch (const std::exception& e) {
    out_line("[updater] 업데이트 프로그램을 시작하지 못함: " + message_of(e));
    return false;
  }
  return true;
}

// The archive proven first; only then the backup and the replacement.
bool download_and_replace(const fs::path& app_dir, const UpdateReply& reply,
                          const std::optional<damsul::UpdateKey>& key) {
  std::optional<install::PatchWorkFolder> work;
  const std::unique_ptr<damsul::HttpClient> client = os().http_client(kDownloadTimeout);
  NewApp new_app;
  try {
    work.emplace(*os().fs, damsul::current_process_id());
    new_app.built = build_from_offered_delta(app_dir, reply, key, *client, work->path());
    if (!new_app.built) {
      const install::PatchKeeping keeping{kept_folder(app_dir), os().unix_now()};
      new_app.download = download_and_prove(app_dir, {reply.download_url, reply.sha256, reply.size},
                                            work->path() / patch_archive_name(reply.version),
                                            reply.version, key, *client, keeping);
      new_app.archive = new_app.download->archive();
    }
  } catch (const std::exception& e) {
    out_line("[updater] 다운로드 실패: " + message_of(e));
    return false;
  }
  // Install files never go into the app folder, whatever the reply said.
  if (!new_app.built && archive_carries_install_files(new_app.archive)) {
    return hand_over_to_updater(app_dir, reply);
  }
  const fs::path backup = install::InstallPaths::around_app(app_dir).check_backup;
  try {
    back_up(app_dir, backup);
  } catch (const std::exception& e) {
    out_line("[updater] 백업 실패: " + message_of(e));
    return false;
  }
  const bool replaced = replace(app_dir, backup, new_app, reply.version);
  if (replaced && key) {
    // The floor of later updates; the new app is in place whatever happens here.
    ignoring_failure([&] {
      install::record_applied_version(*os().fs, install::InstallPaths::around_app(app_dir),
                                      reply.version);
    });
  }
  return replaced;
}

bool apply(const fs::path& app_dir, const UpdateReply& reply,
           const std::optional<damsul::UpdateKey>& key) {
  if (reply.install_files) return hand_over_to_updater(app_dir, reply);
  out_line("[updater] 패치 다운로드 중...");
  return download_and_replace(app_dir, reply, key);
}

// The channel the install follows; a channel file that names none stops the
// check: its name would be part of the address, and the install meant another
// channel than the stable one.
std::optional<std::string> followed_channel(const install::InstallPaths& paths) {
  try {
    const std::string channel = install::update_channel(*os().fs, paths);
    if (channel != install::STABLE_CHANNEL) out_line("[updater] 업데이트 채널: " + channel);
    return channel;
  } catch (const damsul::Error& e) {
    out_line("[updater] 업데이트 건너뜀: " + install::user_message(e));
    return std::nullopt;
  }
}

}  // namespace

bool takes_offered_share(const fs::path& app_dir, const std::string& version,
                         std::optional<double> percent) {
  if (!percent || *percent >= 100) return true;
  if (!(*percent > 0)) return false;
  try {
    const std::string id =
        install::install_id(*os().fs, install::InstallPaths::around_app(app_dir));
    return install::in_rollout(id, version, *percent);
  } catch (const damsul::Error& e) {
    out_line("[updater] 설치 ID를 쓸 수 없어 단계 배포에서 빠짐: " + message_of(e));
    return false;
  }
}

std::string update_api() {
  const std::optional<std::string> configured =
      damsul::get_environment_variable("DAMSUL_UPDATE_API");
  if (configured && !configured->empty()) return *configured;
  return std::string("https://") + settings::UPDATE_HOST + "/api/update";
}

std::string check_address(const std::string& channel) {
  return update_api() + install::channel_check_path(channel);
}

bool check_and_apply_update(const fs::path& app_dir) {
  const std::string version = install::app_version(app_dir);
  out_line("[updater] 현재 버전: v" + version);
  const install::InstallPaths paths = install::InstallPaths::around_app(app_dir);
  std::optional<damsul::UpdateKey> key;
  try {
    key = install::load_install_key(*os().fs, paths);
  } catch (const damsul::Error& e) {
    out_line("[updater] 업데이트 건너뜀: " + install::user_message(e));
    return false;
  }
  const std::optional<std::string> channel = followed_channel(paths);
  if (!channel) return false;
  UpdateReply reply;
  try {
    reply = fetch_reply(version, *channel, key);
  } catch (const std::exception& e) {
    out_line("[updater] 서버 확인 실패 (오프라인?): " + message_of(e));
    return false;
  }
  // One static reply serves every client: the version it offers is no update for
  // the install that already runs it, nor for one outside the share it is
  // offered to yet.
  if (!reply.update_available || reply.version == version ||
      !takes_offered_share(app_dir, reply.version, reply.rollout_percent)) {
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
  return apply(app_dir, reply, key);
}

int run_update_check(const fs::path& app_dir, bool installed) {
  const damsul::NamedLockAttempt lock =
      take_install_lock(install::InstallPaths::around_app(app_dir).root());
  if (lock.result == damsul::NamedLockResult::kHeldElsewhere) {
    out_line("[updater] 업데이트가 이미 진행 중 — 확인 건너뜀");
    return 0;
  }
  // What an earlier run left cut off is put right before anything is backed up.
  repair_install_locked(app_dir, installed);
  return check_and_apply_update(app_dir) ? 0 : 1;
}

}  // namespace launcher
