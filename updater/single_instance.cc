#include "updater/single_instance.h"

#include "common/install/install_layout.h"
#include "common/named_lock.h"
#include "updater/os.h"

namespace updater {
namespace {

damsul::NamedLock& held_lock() {
  static damsul::NamedLock lock;
  return lock;
}

}  // namespace

std::string _lock_name(const std::filesystem::path& root) {
  return damsul::install::install_lock_name(root);
}

bool single_instance(const std::filesystem::path& root) {
  try {
    damsul::NamedLockAttempt attempt = os().take_lock(_lock_name(root));
    if (attempt.result == damsul::NamedLockResult::kHeldElsewhere) return false;
    held_lock() = std::move(attempt.lock);
    return true;
  } catch (const std::exception&) {
    return true;  // without a lock the updater still works
  }
}

void release_single_instance() { held_lock().release(); }

}  // namespace updater
