#include "updater/apply_patch.h"

#include <chrono>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/base/error.h"
#include "common/install/delta_install.h"
#include "common/install/install_exchange.h"
#include "common/install/install_layout.h"
#include "common/install/patch_work_folder.h"
#include "common/install/release_names.h"
#include "common/install/release_order.h"
#include "common/install/trust_wording.h"
#include "common/text/utf8.h"
#include "common/zip/zip_reader.h"
#include "updater/download.h"
#include "updater/flush_ahead.h"
#include "updater/install_tree.h"
#include "updater/os.h"
#include "updater/preflight.h"
#include "updater/process_control.h"
#include "updater/report.h"
#include "updater/swap.h"

namespace updater {
namespace {

using damsul::EntryKind;
using std::filesystem::path;

constexpr std::uint64_t kSpaceMargin = 52428800;  // 50 MiB beyond the extracted size
constexpr double kWaitAfterEndingTheApp = 0.8;
// A folder whose maker cannot be told may belong to a running updater of another
// install until it is this old.
constexpr std::chrono::hours kStaleTempAge{24};

// Whether an earlier run of this user left the folder when it was killed: its
// maker has ended, or (a folder of an older form) it is a day old. A folder of
// another account is never one, whatever its name says (an updater running as
// the administrator must not clear other accounts' folders), and neither is a
// link: nothing is followed.
bool left_by_a_killed_run(const path& folder, std::chrono::system_clock::time_point now) {
  if (os().fs->entry_kind(folder) != EntryKind::kFolder) return false;
  if (!os().fs->owned_by_this_user(folder)) return false;
  const std::optional<std::uint32_t> maker =
      damsul::install::work_folder_maker(damsul::path_to_utf8(folder.filename()));
  if (maker && *maker != os().processes->own_pid() && !_pid_alive(*maker)) return true;
  return now - os().fs->modified_time(folder) >= kStaleTempAge;
}

// What earlier runs of this user left in the temporary folder when they were
// killed; each is removed by handle (remove_work_folder), so that nobody who
// swaps a folder inside for a link meanwhile leads the removal outside.
void remove_stale_temp_folders(const path& temp) {
  std::vector<path> names;
  try {
    names = os().fs->list_folder(temp);
  } catch (const damsul::Error&) {
    return;
  }
  const auto now = std::chrono::system_clock::now();
  for (const path& name : names) {
    if (!damsul::path_to_utf8(name).starts_with(damsul::install::WORK_FOLDER_PREFIX)) continue;
    const path folder = temp / name;
    try {
      if (!left_by_a_killed_run(folder, now)) continue;
    } catch (const damsul::Error&) {
      continue;
    }
    damsul::install::remove_work_folder(*os().fs, folder);
  }
}

std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return a > most - b ? most : a + b;
}

// One patch on one install: the install's paths and the two flags that decide
// the rollback and the clean-up.
class PatchRun {
 public:
  PatchRun(const path& root, std::uint32_t pid)
      : root_(root),
        pid_(pid),
        paths_(damsul::install::InstallPaths::of_root(root)),
        app_(paths_.app),
        work_(paths_.work),
        backup_(paths_.backup),
        pending_(paths_.pending),
        marker_(paths_.marker) {}

  // Fetches, verifies and extracts into the work folder; the app is not touched.
  // The archive's private folder goes as it goes out of scope, also on an
  // interruption; the work folder goes with it on every failure.
  StagedPatch stage(const std::string& url, const PatchTrust& trust) {
    prepare();
    remove_stale_temp_folders(os().fs->temp_folder());
    try {
      const damsul::install::PatchWorkFolder temp(*os().fs, os().processes->own_pid());
      const path archive = temp.path() / "patch.zip";
      log(root_, "패치 다운로드 중...");
      StagedPatch staged{unpack_new_app(url, trust, archive)};
      // The install files' names are checked before the app is ended.
      damsul::install::waiting_install_files(*os().fs, install_files_folder());
      return staged;
    } catch (...) {
      clean_up();
      throw;
    }
  }

  // Swaps the extracted patch in, or defers it when the app folder stays locked.
  PatchOutcome install(const StagedPatch& staged) {
    PatchOutcome outcome;
    try {
      const std::vector<std::string> install_files =
          damsul::install::waiting_install_files(*os().fs, install_files_folder());
      if (!install_files.empty()) {
        outcome = exchange_with_install_files(install_files);
        if (staged.version) record_applied(*staged.version);
      } else if (const auto deferred = move_old_app_aside()) {
        outcome = *deferred;
      } else {
        outcome = exchange();
        if (staged.version) record_applied(*staged.version);
      }
    } catch (...) {
      clean_up();  // also on an interruption, which starts no deferral and no rollback
      throw;
    }
    clean_up();
    return outcome;
  }

  // Leaves the extracted patch for the launcher's next start.
  void keep_for_next_start() {
    try {
      // The launcher cannot replace its own executable: install files need the
      // updater, with the app ended.
      if (os().fs->entry_kind(install_files_folder()) != EntryKind::kMissing) {
        throw damsul::GeneralError("설치 파일이 포함된 패치는 다음 실행으로 미룰 수 없음");
      }
      stage_for_next_start();
    } catch (...) {
      clean_up();
      throw;
    }
  }

 private:
  // Before anything is fetched: the install can be written, and a patch that an
  // earlier run staged is dropped, its marker first so that the launcher never
  // sees a marker beside a half-removed folder.
  void prepare() {
    check_writable(root_);
    try {
      if (os().fs->entry_kind(marker_) != EntryKind::kMissing) os().fs->remove_file(marker_);
    } catch (const damsul::OsError&) {
    }
    _rmtree(pending_);
    _rmtree(work_);
  }

  // The new app in the work folder, from the patch at the address: a delta
  // (known by its manifest) built from the installed app, or a full archive
  // extracted. A delta is fetched once; when it cannot serve (missing, refused,
  // damaged, or an installed app that is not its base), the full archive beside
  // it is fetched instead, with one line saying so. A full archive may lie in the
  // install's keep folder, which goes once it is unpacked. Returns the patch's
  // version when a key asked for it.
  std::optional<std::string> unpack_new_app(const std::string& url, const PatchTrust& trust,
                                            const path& archive) {
    const std::optional<damsul::install::DeltaAddress> delta =
        damsul::install::delta_address(url, trust.offered_version);
    if (!delta) return unpack(download(url, archive, root_, trust));
    try {
      // One attempt, with no retry line or wait: what cannot serve now never will.
      return unpack(download_once(url, archive, root_, trust));
    } catch (const damsul::install::VersionError&) {
      throw;  // the full archive states the same version
    } catch (const damsul::Error& e) {
      log(root_, "델타 패치를 쓸 수 없음 — 전체 패치로 진행: " + e.kind() + ": " +
                     damsul::install::user_message(e));
    }
    _rmtree(work_);
    const path full = archive.parent_path() / "full.zip";
    return unpack(download(delta->full_archive_url, full, root_, trust));
  }

  // Builds the new app from the fetched delta, or extracts the fetched archive;
  // returns its version.
  std::optional<std::string> unpack(const DownloadedPatch& patch) {
    if (damsul::install::is_delta_file(patch.archive)) {
      build(patch.archive);
    } else {
      extract(patch.archive);
    }
    return patch.version;
  }

  void extract(const path& archive_file) {
    {
      const damsul::ZipArchive archive(archive_file);
      check_space(root_, saturating_sum(archive.total_uncompressed_size(), kSpaceMargin));
      os().fs->create_output_folder(work_);
      FlushAhead files(*os().fs, work_);
      archive.extract_all(work_, files);
      files.finish();
    }
    work_folder_on_disk();
  }

  // Each file of the new app copied from the installed app or taken from the
  // delta, every digest checked (common/install/delta_build.h).
  void build(const path& delta_file) {
    {
      const damsul::install::OpenedDelta delta(delta_file);
      check_space(root_, saturating_sum(delta.manifest.total_size(), kSpaceMargin));
      os().fs->create_output_folder(work_);
      FlushAhead files(*os().fs, work_);
      damsul::install::build_app_from_delta(files, delta, app_, work_);
      files.finish();
    }
    work_folder_on_disk();
    log(root_, "델타 패치로 새 앱 구성 완료");
    // A full archive an earlier run kept is of no more use.
    damsul::install::discard_kept_download(*os().fs, patch_keeping(root_).folder);
  }

  // The swap's renames must never show files whose data a power cut lost: a
  // flush that fails stops the patch here, with the old app in place.
  void work_folder_on_disk() {
    os().fs->flush_volume(work_);
    if (!_has_app(work_)) throw damsul::GeneralError("패치 파일 손상(main 없음)");
  }

  // Moves `app` to `app_bak`, ending the app once more when it holds the folder.
  // Returns the outcome of a deferral when the folder stays locked, else nothing.
  std::optional<PatchOutcome> move_old_app_aside() {
    if (_has_app(app_)) _rmtree(backup_);  // an incomplete app keeps the backup it may need
    try {
      move_app_to_backup();
    } catch (const damsul::OsError& e) {
      return defer(e);
    }
    return std::nullopt;
  }

  // The renames of the swap itself; throws the OS error when the folder stays
  // locked after the app was ended once more.
  void move_app_to_backup() {
    moved_ = false;
    if (os().fs->entry_kind(app_) == EntryKind::kMissing) return;
    try {
      _rename_retry(app_, backup_, 12);
    } catch (const damsul::OsError&) {
      log(root_, "앱 폴더가 잠겨 있음 — 앱을 다시 종료하고 재시도");
      kill_app(root_, pid_);
      os().sleeper->sleep(kWaitAfterEndingTheApp);
      _rename_retry(app_, backup_, 6);
    }
    moved_ = true;
  }

  path install_files_folder() const { return work_ / damsul::install::INSTALL_FILES_DIR; }

  // The app and the install files exchanged as one (install_exchange.h): every
  // failure before the commit puts all of it back, and a locked app folder is a
  // failure, never a deferral (the launcher cannot replace its own executable).
  // An interruption leaves the manifest, from which the next start undoes it.
  PatchOutcome exchange_with_install_files(const std::vector<std::string>& relatives) {
    if (_has_app(app_)) _rmtree(backup_);
    damsul::install::InstallExchange files(*os().fs, paths_, install_files_folder(), relatives);
    try {
      _rmtree(install_files_folder());  // only empty folders are left there
      move_app_to_backup();
      files.swap_files();
      _rename_retry(work_, app_, 12);
      if (!_has_app(app_)) throw damsul::GeneralError("교체 후 main 없음");
      files.commit();
    } catch (const damsul::Error& e) {
      log(root_, "패치 실패, 롤백: " + e.message());
      undo(files);
      throw;
    }
    log(root_, "설치 파일 교체 완료 (" + std::to_string(files.size()) + "개)");
    _rmtree(backup_);
    if (!files.finish()) log(root_, "이전 설치 파일 일부는 다음 실행 때 지움");
    log(root_, "패치 적용 완료");
    return PatchOutcome::kOk;
  }

  void undo(damsul::install::InstallExchange& files) {
    try {
      files.undo();
      log(root_, "롤백 완료 — 기존 버전 유지");
    } catch (const damsul::Error& e) {
      keep_work_ = true;
      log(root_, "롤백 실패: " + e.message() + " — 다음 실행 때 다시 되돌림");
    }
  }

  // Stages the patch for the launcher's next start.
  PatchOutcome defer(const damsul::OsError& lock_error) {
    log(root_,
        "앱 폴더를 옮기지 못함(" + lock_error.message() + ") — 다음 실행 때 적용하도록 미룸");
    try {
      stage_for_next_start();
    } catch (const damsul::OsError&) {
      throw lock_error;  // the lock is the cause the user can act on
    }
    return PatchOutcome::kDeferred;
  }

  // The marker is written only once the pending folder is complete, because the
  // launcher acts on the marker.
  void stage_for_next_start() {
    _rename_retry(work_, pending_, 4);
    write_marker();
  }

  void write_marker() {
    const std::string staged_at = damsul::format_time(os().clock->local_now(), "%Y-%m-%d %H:%M:%S");
    if (os().fs->entry_kind(marker_) != EntryKind::kMissing) os().fs->remove_file(marker_);
    os().fs->append(marker_, staged_at);
  }

  PatchOutcome exchange() {
    try {
      _rename_retry(work_, app_, 12);
      if (!_has_app(app_)) throw damsul::GeneralError("교체 후 main 없음");
    } catch (const damsul::Error& e) {
      log(root_, "패치 실패, 롤백: " + e.message());
      roll_back();
      throw;
    }
    _rmtree(backup_);
    log(root_, "패치 적용 완료");
    return PatchOutcome::kOk;
  }

  // The floor of later updates; the patch is in place whatever happens here.
  void record_applied(const std::string& version) {
    try {
      damsul::install::record_applied_version(*os().fs, paths_, version);
    } catch (const damsul::Error& e) {
      log(root_, "경고: 적용한 버전을 기록하지 못함: " + e.message());
    }
  }

  // Puts the old app back when it was moved and the new one is not usable. A
  // failure leaves `app_bak` (and the work folder) for recover() to try again.
  void roll_back() {
    try {
      if (_has_app(app_) || !moved_ || os().fs->entry_kind(backup_) != EntryKind::kFolder) return;
      _rmtree(app_);
      _rename_retry(backup_, app_, 6);
      log(root_, "롤백 완료 — 기존 버전 유지");
    } catch (const damsul::Error& e) {
      keep_work_ = true;
      log(root_, "롤백 실패: " + e.message() + " — 백업(app_bak)을 남겨 둠");
    }
  }

  void clean_up() {
    if (!keep_work_) _rmtree(work_);
  }

  const path root_;
  const std::uint32_t pid_;
  const damsul::install::InstallPaths paths_;
  const path app_, work_, backup_, pending_, marker_;
  bool moved_ = false;
  bool keep_work_ = false;
};

}  // namespace

PatchOutcome apply_patch(const path& root, const std::string& url, std::uint32_t pid,
                         const PatchTrust& trust) {
  PatchRun run(root, pid);
  const StagedPatch staged = run.stage(url, trust);
  return run.install(staged);
}

StagedPatch stage_patch(const path& root, const std::string& url, const PatchTrust& trust) {
  return PatchRun(root, 0).stage(url, trust);
}

PatchOutcome install_staged_patch(const path& root, std::uint32_t pid, const StagedPatch& staged) {
  return PatchRun(root, pid).install(staged);
}

void keep_staged_patch_for_next_start(const path& root) { PatchRun(root, 0).keep_for_next_start(); }

}  // namespace updater
