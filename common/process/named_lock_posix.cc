#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "common/process/named_lock.h"

namespace damsul {
namespace {

// Whether the process listening on the name runs as this user. Abstract names
// have no access control, so anyone could hold one; the kernel's record of the
// listener's credentials tells ours from a squatter.
bool held_by_this_user(const sockaddr_un& address, socklen_t size) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  ucred holder = {};
  socklen_t holder_size = sizeof holder;
  const bool ours = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &holder, &holder_size) == 0 &&
                    holder.uid == ::getuid();
  ::close(fd);
  return ours;
}

}  // namespace

void NamedLock::release() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

NamedLockAttempt try_named_lock(const std::string& name) {
  NamedLockAttempt attempt;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // An abstract name: a leading zero byte, no file, gone with the last descriptor.
  const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return attempt;
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0) {
    // Listening lets a later taker ask who holds the name; nobody is ever accepted.
    ::listen(fd, SOMAXCONN);
    attempt.result = NamedLockResult::kTaken;
    attempt.lock.handle_ = fd;
    return attempt;
  }
  const int error = errno;
  ::close(fd);
  if (error == EADDRINUSE && held_by_this_user(address, size)) {
    attempt.result = NamedLockResult::kHeldElsewhere;
  }
  return attempt;
}

}  // namespace damsul
