/*
 * Reads and sets environment variables through the wide-character Win32 calls, converting names
 * and values between UTF-8 and UTF-16.
 */
#include <cstdlib>
#include <vector>

#include "common/process/environment.h"
#include "common/text/utf8.h"
#include "common/windows/windows_api.h"

namespace damsul {

std::optional<std::string> get_environment_variable(const std::string& name) {
  const std::wstring wide_name = utf8_to_wide(name);
  // Asked with no buffer, the call returns the size needed including the terminating null, and 0
  // when the variable is unset.
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::vector<wchar_t> buffer(size);
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), size);
  // On success the length excludes the null; a value that grew between the two calls returns size
  // or more and reads as unset.
  if (length >= size) return std::nullopt;
  return wide_to_utf8(std::wstring_view(buffer.data(), length));
}

void set_environment_variable(const std::string& name, const std::string& value) {
  const std::wstring wide_name = utf8_to_wide(name);
  const std::wstring wide_value = utf8_to_wide(value);
  if (!SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str())) {
    throw windows_error("SetEnvironmentVariableW", GetLastError());
  }
  // Updates the C runtime's copy too, so getenv sees the value; its result is not checked.
  _wputenv_s(wide_name.c_str(), wide_value.c_str());
}

}  // namespace damsul
