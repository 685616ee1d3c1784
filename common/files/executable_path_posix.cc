/*
 * Reads the running program's path from the /proc/self/exe link.
 */
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/base/error.h"
#include "common/files/executable_path.h"

namespace damsul {

std::filesystem::path executable_path() {
  std::string buffer(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0) throw OsError::from_errno("readlink", errno, {"/proc/self/exe"});
  // readlink writes no terminating zero, so its returned length trims the buffer to the name.
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

}  // namespace damsul
