#include "launcher/cut_off_swap.h"

#include <optional>
#include <string>

#include "common/base/error.h"
#include "common/install/install_layout.h"
#include "launcher/os.h"
#include "launcher/pending_update.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
namespace install = damsul::install;
using damsul::NamedLockResult;

constexpr double kLockPollWait = 0.5;
constexpr int kLockPolls = 60;  // 30 s

// The complete previous app to put back: the updater's `app_bak`, else the online
// check's copy `app_backup`; nothing when `app` is complete or neither is.
std::optional<fs::path> previous_app(const fs::path& app) {
  if (install::has_app(*os().fs, app)) return std::nullopt;
  const install::InstallPaths paths = install::InstallPaths::around_app(app);
  for (const fs::path& candidate : {paths.backup, paths.check_backup}) {
    if (install::is_complete_app_folder(*os().fs, candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

bool cut_off_swap_left(const fs::path& app_dir) { return previous_app(app_dir).has_value(); }

void put_back_cut_off_swap(const fs::path& app_dir) {
  const std::optional<fs::path> previous = previous_app(app_dir);
  if (!previous) return;
  try {
    // An incomplete app goes aside, where the updater's next run removes it.
    if (os().fs->entry_kind(app_dir) != damsul::EntryKind::kMissing) {
      const fs::path aside =
          install::free_name_beside(*os().fs, install::InstallPaths::around_app(app_dir).work);
      _rename_retry(app_dir, aside);
    }
    _rename_retry(*previous, app_dir);
  } catch (const damsul::OsError& e) {
    err_line("[updater] 중단된 업데이트를 되돌리지 못함: " + e.message());
    return;
  }
  out_line("[updater] 중단된 업데이트를 되돌렸습니다 — 이전 버전으로 실행합니다.");
}

damsul::NamedLockAttempt wait_for_install_lock(const fs::path& app_dir,
                                               const std::function<bool()>& needed) {
  const fs::path root = install::InstallPaths::around_app(app_dir).root();
  damsul::NamedLockAttempt attempt = take_install_lock(root);
  if (attempt.result != NamedLockResult::kHeldElsewhere) return attempt;
  out_line("[updater] 업데이트가 진행 중입니다 — 끝나기를 기다립니다...");
  for (int poll = 0; poll < kLockPolls; ++poll) {
    os().sleeper->sleep(kLockPollWait);
    if (!needed()) return attempt;
    attempt = take_install_lock(root);
    if (attempt.result != NamedLockResult::kHeldElsewhere) return attempt;
  }
  return attempt;
}

damsul::NamedLockAttempt take_install_lock(const fs::path& root) {
  damsul::NamedLockAttempt attempt = os().try_lock(root);
  if (attempt.result == NamedLockResult::kFailed) {
    err_line("[updater] 설치 잠금을 잡지 못함 — 잠금 없이 계속: " + attempt.failure);
  }
  return attempt;
}

void recover_cut_off_swap(const fs::path& app_dir) {
  if (!cut_off_swap_left(app_dir)) return;  // the usual start: no lock, no wait
  const damsul::NamedLockAttempt attempt =
      wait_for_install_lock(app_dir, [&] { return cut_off_swap_left(app_dir); });
  // An updater that still holds the lock is never raced.
  if (attempt.result == NamedLockResult::kHeldElsewhere) return;
  put_back_cut_off_swap(app_dir);
}

}  // namespace launcher
