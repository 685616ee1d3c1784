#include <sys/statvfs.h>

#include <cerrno>

#include "common/error.h"
#include "common/free_space.h"

namespace damsul {

std::uint64_t free_space(const std::filesystem::path& folder) {
  struct statvfs volume;
  if (::statvfs(folder.c_str(), &volume) != 0) {
    throw OsError::from_errno("statvfs", errno, {folder});
  }
  // f_bavail: the blocks free for unprivileged users.
  return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

}  // namespace damsul
