/*
 * Provides the handle, error-text and OsError helpers. ScopedHandle closes its handle when
 * replaced or destroyed, unless the handle is null or INVALID_HANDLE_VALUE. windows_error pairs
 * the C runtime's errno for a code with the system's message for it.
 */
#include "common/windows_api.h"

#include "common/utf8.h"
#include "common/windows_errno.h"

namespace damsul {

ScopedHandle& ScopedHandle::operator=(ScopedHandle&& other) noexcept {
  if (this != &other) {
    if (valid()) CloseHandle(handle_);
    handle_ = other.release();
  }
  return *this;
}

ScopedHandle::~ScopedHandle() {
  if (valid()) CloseHandle(handle_);
}

// The caller takes the handle, and this object is left empty, so its destructor closes nothing.
HANDLE ScopedHandle::release() {
  HANDLE handle = handle_;
  handle_ = nullptr;
  return handle;
}

std::string windows_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // If FormatMessageW gives nothing, the numeric code becomes the message. Otherwise the
  // system-allocated buffer is converted and then released with LocalFree.
  if (length == 0 || buffer == nullptr) return "Windows error " + std::to_string(code);
  std::string text = wide_to_utf8(std::wstring_view(buffer, length));
  LocalFree(buffer);
  return text;
}

OsError windows_error(std::string operation, DWORD code, std::vector<std::filesystem::path> paths) {
  return OsError(std::move(operation), errno_for_windows_error(code), code,
                 windows_error_text(code), std::move(paths));
}

}  // namespace damsul
