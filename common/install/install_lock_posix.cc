/*
 * Takes the POSIX install lock. It opens or creates _internal/update.lock, checks that the opened
 * descriptor is a regular file, then asks flock for an exclusive lock without waiting. Each
 * failing step closes the descriptor and records why. On success the descriptor moves into a
 * NamedLock, which holds the lock for its lifetime.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/install/install_layout.h"
#include "common/install/install_lock.h"
#include "common/text/utf8.h"

namespace damsul::install {

NamedLockAttempt try_install_lock(const std::filesystem::path& root) {
  const std::filesystem::path file = InstallPaths::of_root(root).runtime / LOCK_FILE;
  NamedLockAttempt attempt;
  // Never through a link, never a pipe that would block the open.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    attempt.failure = path_to_utf8(file) + ": " + std::strerror(errno);
    return attempt;
  }
  struct stat info = {};
  // fstat on the open descriptor checks the very file that was opened, not whatever the path names
  // afterwards.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    attempt.failure = path_to_utf8(file) + ": not a regular file";
    return attempt;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    // EWOULDBLOCK means the lock is held through another open of the file; any other error is a
    // failure with its reason.
    if (error == EWOULDBLOCK) {
      attempt.result = NamedLockResult::kHeldElsewhere;
    } else {
      attempt.failure = path_to_utf8(file) + ": " + std::strerror(error);
    }
    return attempt;
  }
  attempt.result = NamedLockResult::kTaken;
  attempt.lock = NamedLock::adopt(fd);
  return attempt;
}

}  // namespace damsul::install
