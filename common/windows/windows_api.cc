/*
 * Wraps Windows calls. ScopedHandle owns a handle and closes it when replaced or destroyed. Error
 * codes become OsError values that carry both an errno and the system's message text. SIDs are
 * read from a process token into byte vectors that compare by content. The token handle is closed
 * by a ScopedHandle on each return path after it opens.
 */
#include "common/windows/windows_api.h"

#include "common/text/utf8.h"
#include "common/windows/windows_errno.h"

namespace damsul {

// Self-assignment is skipped. Otherwise the held handle is closed first and then ownership is
// taken from other, which is left null.
ScopedHandle& ScopedHandle::operator=(ScopedHandle&& other) noexcept {
  if (this != &other) {
    // Null and INVALID_HANDLE_VALUE both count as no handle, so neither is passed to CloseHandle.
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
  // If no text can be had, the message is the numeric code, so every error has some text.
  // Otherwise the system-allocated buffer is converted and then freed with LocalFree.
  if (length == 0 || buffer == nullptr) return "Windows error " + std::to_string(code);
  std::string text = wide_to_utf8(std::wstring_view(buffer, length));
  LocalFree(buffer);
  return text;
}

OsError windows_error(std::string operation, DWORD code, std::vector<std::filesystem::path> paths) {
  return OsError(std::move(operation), errno_for_windows_error(code), code,
                 windows_error_text(code), std::move(paths));
}

std::vector<BYTE> sid_bytes(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) return {};
  const auto* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

std::vector<BYTE> token_sid(HANDLE process, TOKEN_INFORMATION_CLASS which) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  const ScopedHandle owned(token);
  DWORD size = 0;
  // The first call only asks for the needed size. A size of 0 means the token could not be
  // queried, and the result is empty.
  GetTokenInformation(token, which, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, which, buffer.data(), size, &size)) return {};
  // Only TokenUser and TokenOwner are unpacked; any other class gives an empty vector.
  switch (which) {
    case TokenUser:
      return sid_bytes(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
    case TokenOwner:
      return sid_bytes(reinterpret_cast<const TOKEN_OWNER*>(buffer.data())->Owner);
    default:
      return {};
  }
}

}  // namespace damsul
