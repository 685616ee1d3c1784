// The one header that includes <windows.h>. Windows-only sources include this.
#pragma once

#ifndef _WIN32
#error "windows_api.h is for the Windows build only"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base/error.h"

namespace damsul {

/// Owns a kernel handle and closes it once.
class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept;
  ~ScopedHandle();

  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release();

 private:
  HANDLE handle_ = nullptr;
};

/// The system's text for a Windows error code, in the user's language.
std::string windows_error_text(DWORD code);

/// An OsError for a failed Windows call with the given code (GetLastError()).
OsError windows_error(std::string operation, DWORD code,
                      std::vector<std::filesystem::path> paths = {});

/// A security identifier's bytes, which compare equal exactly when EqualSid would.
std::vector<BYTE> sid_bytes(PSID sid);

/// The SID that a process's token holds as its user (TokenUser) or as the default
/// owner of what it creates (TokenOwner); empty when it cannot be read.
std::vector<BYTE> token_sid(HANDLE process, TOKEN_INFORMATION_CLASS which);

}  // namespace damsul
