/*
 * Reads and sets variables through the C library: a null from getenv means unset, and setenv is
 * told to overwrite, throwing OsError with errno when it fails.
 */
#include <cerrno>
#include <cstdlib>

#include "common/base/error.h"
#include "common/process/environment.h"

namespace damsul {

std::optional<std::string> get_environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_environment_variable(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0) throw OsError::from_errno("setenv", errno);
}

}  // namespace damsul
