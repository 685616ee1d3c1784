#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "common/named_lock.h"

namespace damsul {

NamedLockResult take_named_lock(const std::string& name) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // An abstract name: a leading zero byte, no file, gone with the last descriptor.
  const std::size_t length = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return NamedLockResult::kFailed;
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0) {
    return NamedLockResult::kTaken;  // the descriptor stays open until the process ends
  }
  const int error = errno;
  ::close(fd);
  return error == EADDRINUSE ? NamedLockResult::kHeldElsewhere : NamedLockResult::kFailed;
}

}  // namespace damsul
