/*
 * Takes the install's named lock through os().take_lock and keeps it in one process-wide holder
 * until release_single_instance(). The updater goes on without the lock in every case except when
 * another holder has it.
 */
#include "updater/single_instance.h"

#include "common/install/install_layout.h"
#include "common/process/named_lock.h"
#include "updater/os.h"
#include "updater/report.h"

namespace updater {
namespace {

damsul::NamedLock& held_lock() {
  // Function-local static, so the moved-in lock lives until release or the end of the process.
  static damsul::NamedLock lock;
  return lock;
}

}  // namespace

std::string _lock_name(const std::filesystem::path& root) {
  return damsul::install::install_lock_name(root);
}

bool single_instance(const std::filesystem::path& root) {
  try {
    damsul::NamedLockAttempt attempt = os().take_lock(root);
    if (attempt.result == damsul::NamedLockResult::kHeldElsewhere) return false;
    if (attempt.result == damsul::NamedLockResult::kFailed) {
      log(root, "경고: 설치 잠금을 잡지 못함 — 잠금 없이 계속: " + attempt.failure);
    }
    held_lock() = std::move(attempt.lock);
    return true;
  } catch (const std::exception&) {
    return true;  // without a lock the updater still works
  }
}

void release_single_instance() { held_lock().release(); }

}  // namespace updater
