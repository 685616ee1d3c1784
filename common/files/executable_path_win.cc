/*
 * Asks Windows for the running program's full path.
 */
#include <string>

#include "common/files/executable_path.h"
#include "common/windows/windows_api.h"

namespace damsul {

std::filesystem::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) throw windows_error("GetModuleFileNameW", GetLastError());
    // A result equal to the buffer size means the path was cut, so the buffer doubles, for example
    // from 260 to 520, and the call repeats.
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace damsul
