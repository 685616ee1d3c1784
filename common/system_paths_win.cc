/*
 * Asks Windows, through its wide-character calls, for the running executable's path and the
 * temporary folder, and turns a zero result into windows_error.
 */
#include <string>

#include "common/system_paths.h"
#include "common/windows_api.h"

namespace damsul {

std::filesystem::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) throw windows_error("GetModuleFileNameW", GetLastError());
    // A length equal to the buffer size means the path was cut short, so the loop doubles the
    // buffer and asks again.
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::filesystem::path temp_folder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) throw windows_error("GetTempPathW", GetLastError());
  return std::filesystem::path(std::wstring(buffer, length)).lexically_normal();
}

}  // namespace damsul
