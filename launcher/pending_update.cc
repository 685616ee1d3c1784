#include "launcher/pending_update.h"

#include <functional>
#include <string>
#include <system_error>

#include "common/base/error.h"
#include "common/files/tree_removal.h"
#include "common/install/install_layout.h"
#include "common/install/release_order.h"
#include "launcher/os.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using damsul::EntryKind;

constexpr double kRenameRetryWait = 0.4;

bool is_folder(const fs::path& p) { return os().fs->target_kind(p) == EntryKind::kFolder; }

bool has_entry_script(const fs::path& folder) { return damsul::install::has_app(*os().fs, folder); }

// A plain removal of a tree: one pass, failures ignored, nothing reported. A
// link inside is removed as a link; a file or link at `path` itself is left.
void remove_folder(const fs::path& path) {
  if (os().fs->entry_kind(path) != EntryKind::kFolder) return;
  damsul::remove_tree_once(*os().fs, path, [](const std::function<void()>& step, const fs::path&) {
    try {
      step();
    } catch (const damsul::OsError&) {
    }
  });
}

// Puts the previous app back when the swap left no usable one.
void roll_back(const fs::path& app, const fs::path& bak, const fs::path& pending,
               const fs::path& marker) {
  if (has_entry_script(app) || !is_folder(bak)) return;
  try {
    remove_folder(app);
    os().fs->rename_no_replace(bak, app);
  } catch (const damsul::OsError& e) {
    err_line("[updater] 롤백 실패: " + e.message());
    return;
  }
  out_line("[updater] 롤백 완료 — 기존 버전으로 실행합니다.");
  // A patch that cannot be applied is dropped, not tried at every start.
  _silent_remove(marker);
  remove_folder(pending);
  remove_folder(bak);
}

// A swap rename survives a power cut only once its folder is on disk.
void flush_folder_of(const fs::path& renamed) {
  try {
    os().fs->flush_folder(renamed.parent_path());
  } catch (const damsul::OsError&) {
  }
}

// With a key, releases are ordered: the version now in place becomes the floor
// of later updates. The patch is in place whatever happens here.
void record_applied(const damsul::install::InstallPaths& paths) {
  try {
    if (damsul::install::load_install_key(*os().fs, paths)) {
      damsul::install::record_applied_version(*os().fs, paths,
                                              damsul::install::app_version(paths.app));
    }
  } catch (const damsul::Error&) {
  }
}

}  // namespace

void _silent_remove(const fs::path& path) {
  try {
    os().fs->remove_file(path);
  } catch (const damsul::OsError&) {
  }
}

void _rename_retry(const fs::path& src, const fs::path& dst, int tries) {
  for (int attempt = 1;; ++attempt) {
    try {
      os().fs->rename_no_replace(src, dst);
      flush_folder_of(dst);
      return;
    } catch (const damsul::OsError&) {
      if (attempt >= tries) throw;
    }
    os().sleeper->sleep(kRenameRetryWait);
  }
}

void apply_pending_update(const fs::path& app_dir) {
  const damsul::install::InstallPaths paths = damsul::install::InstallPaths::around_app(app_dir);
  const fs::path& pending = paths.pending;
  const fs::path& marker = paths.marker;
  const fs::path& bak = paths.backup;

  if (os().fs->entry_kind(marker) == EntryKind::kMissing) return;
  // Cut off after the swap, before the marker went: the patch is in place.
  if (os().fs->entry_kind(pending) == EntryKind::kMissing && has_entry_script(app_dir)) {
    _silent_remove(marker);
    return;
  }
  if (!is_folder(pending) || !has_entry_script(pending)) {
    err_line("[updater] staging 없음/손상 — 업데이트 취소");
    remove_folder(pending);
    _silent_remove(marker);
    return;
  }

  out_line("[updater] 대기 중인 패치 적용 중...");
  // A complete backup is the only complete app while `app` is not: it stays
  // until the swap has succeeded.
  if (has_entry_script(app_dir) || !has_entry_script(bak)) remove_folder(bak);
  if (os().fs->entry_kind(app_dir) != EntryKind::kMissing) {
    try {
      _rename_retry(app_dir, bak);
    } catch (const damsul::OsError& e) {
      err_line("[updater] app 폴더 잠김 — 이번 실행 건너뜀, 다음 실행에 재시도: " + e.message());
      return;
    }
  }

  try {
    _rename_retry(pending, app_dir);
    if (!has_entry_script(app_dir)) throw damsul::GeneralError("교체 후 main 없음");
    _silent_remove(marker);
    remove_folder(bak);
    record_applied(paths);
    out_line("[updater] 패치 적용 완료.");
  } catch (const damsul::Error& e) {
    err_line("[updater] 패치 적용 실패, 롤백: " + e.message());
    roll_back(app_dir, bak, pending, marker);
  }
}

}  // namespace launcher
