/*
 * On Windows the install lock is the named lock under install_lock_name(root); a failure's text is
 * replaced by a fixed description naming the install's mutex.
 */
#include "common/install/install_layout.h"
#include "common/install/install_lock.h"

namespace damsul::install {

NamedLockAttempt try_install_lock(const std::filesystem::path& root) {
  NamedLockAttempt attempt = try_named_lock(install_lock_name(root));
  if (attempt.result == NamedLockResult::kFailed) {
    attempt.failure = "the named mutex of the install cannot be made or opened";
  }
  return attempt;
}

}  // namespace damsul::install
