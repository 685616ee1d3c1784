#include "launcher/cut_off_swap.h"

#include <optional>
#include <string>

#include "common/error.h"
#include "common/named_lock.h"
#include "launcher/app_location.h"
#include "launcher/os.h"
#include "launcher/pending_update.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using damsul::NamedLockResult;

// The updater's lock prefix: both programs must name one install's lock alike.
constexpr const char* kUpdaterLockPrefix = "Local\\DamsulUpdater_";
constexpr double kLockPollWait = 0.5;
constexpr int kLockPolls = 60;  // 30 s

bool has_entry_script(const fs::path& folder) { return os().fs->exists(folder / ENTRY_SCRIPT); }

// The complete previous app to put back: the updater's `app_bak`, else the online
// check's copy `app_backup`; nothing when `app` is complete or neither is.
std::optional<fs::path> previous_app(const fs::path& app) {
  if (has_entry_script(app)) return std::nullopt;
  for (const char* name : {"app_bak", "app_backup"}) {
    const fs::path candidate = app.parent_path() / name;
    if (has_entry_script(candidate)) return candidate;
  }
  return std::nullopt;
}

// The lock, unless an updater keeps it for longer than the wait or completes the
// swap meanwhile.
damsul::NamedLockAttempt wait_for_the_lock(const fs::path& app) {
  const std::string name = install_lock_name(app);
  damsul::NamedLockAttempt attempt = os().try_lock(name);
  if (attempt.result != NamedLockResult::kHeldElsewhere) return attempt;
  out_line("[updater] 업데이트가 진행 중입니다 — 끝나기를 기다립니다...");
  for (int poll = 0; poll < kLockPolls; ++poll) {
    os().sleeper->sleep(kLockPollWait);
    if (!previous_app(app)) return attempt;
    attempt = os().try_lock(name);
    if (attempt.result != NamedLockResult::kHeldElsewhere) return attempt;
  }
  return attempt;
}

void put_back(const fs::path& app, const fs::path& bak) {
  const fs::path aside = app.parent_path() / "app_upd";
  try {
    // An incomplete app goes aside, where the updater's next run removes it.
    if (os().fs->entry_kind(app) != damsul::EntryKind::kMissing) _rename_retry(app, aside);
    _rename_retry(bak, app);
  } catch (const damsul::OsError& e) {
    err_line("[updater] 중단된 업데이트를 되돌리지 못함: " + e.message());
    return;
  }
  out_line("[updater] 중단된 업데이트를 되돌렸습니다 — 이전 버전으로 실행합니다.");
}

}  // namespace

std::string install_lock_name(const fs::path& app_dir) {
  return damsul::folder_lock_name(kUpdaterLockPrefix, app_dir.parent_path().parent_path());
}

void recover_cut_off_swap(const fs::path& app_dir) {
  if (!previous_app(app_dir)) return;  // the usual start: no lock, no wait
  const damsul::NamedLockAttempt attempt = wait_for_the_lock(app_dir);
  // An updater that held the lock may have completed its swap meanwhile; one that
  // still holds it is never raced.
  const std::optional<fs::path> previous = previous_app(app_dir);
  if (!previous || attempt.result == NamedLockResult::kHeldElsewhere) return;
  put_back(app_dir, *previous);
}

}  // namespace launcher
