#include "launcher/install_repair.h"

#include <exception>
#include <string>

#include "common/base/error.h"
#include "common/install/install_exchange.h"
#include "common/install/install_layout.h"
#include "common/install/trust_wording.h"
#include "launcher/cut_off_swap.h"
#include "launcher/os.h"
#include "launcher/pending_update.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

bool patch_staged(const fs::path& app_dir) {
  const fs::path marker = damsul::install::InstallPaths::around_app(app_dir).marker;
  return os().fs->entry_kind(marker) != damsul::EntryKind::kMissing;
}

// Whatever escapes the swap is reported and the start goes on: an old app
// served is better than none.
void apply_staged_patch(const fs::path& app_dir) {
  try {
    apply_pending_update(app_dir);
  } catch (const std::exception& e) {
    const auto* error = dynamic_cast<const damsul::Error*>(&e);
    err_line("[updater] apply_pending_update 예외(무시하고 계속): " +
             (error ? damsul::install::user_message(*error) : std::string(e.what())));
  }
}

// An exchange of install files that a cut left: undone, or finished when it
// was committed (common/install/install_exchange.h).
void repair_exchange(const fs::path& app_dir) {
  const auto paths = damsul::install::InstallPaths::around_app(app_dir);
  switch (damsul::install::repair_install_exchange(*os().fs, paths)) {
    case damsul::install::ExchangeRepair::kUndone:
      out_line("[updater] 중단된 업데이트의 설치 파일과 앱을 되돌림");
      break;
    case damsul::install::ExchangeRepair::kLeft:
      err_line("[updater] 지난 설치 파일 교체를 정리하지 못함 — 다음 실행 때 다시 시도");
      break;
    default:
      break;
  }
}

bool exchange_left(const fs::path& app_dir) {
  return damsul::install::install_exchange_left(*os().fs,
                                                damsul::install::InstallPaths::around_app(app_dir));
}

}  // namespace

void repair_install_locked(const fs::path& app_dir, bool installed) {
  if (installed) repair_exchange(app_dir);
  put_back_cut_off_swap(app_dir);
  if (installed) apply_staged_patch(app_dir);
}

void prepare_installed_app(const fs::path& app_dir) {
  const auto needed = [&] {
    return exchange_left(app_dir) || cut_off_swap_left(app_dir) || patch_staged(app_dir);
  };
  if (!needed()) return;
  const damsul::NamedLockAttempt lock = wait_for_install_lock(app_dir, needed);
  // An updater that still holds the lock is never raced; it leaves the tree whole.
  if (lock.result == damsul::NamedLockResult::kHeldElsewhere) return;
  repair_install_locked(app_dir, true);
}

}  // namespace launcher
