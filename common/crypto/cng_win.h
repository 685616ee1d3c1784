// What the Windows halves of the crypto share: CNG's header and its failures.
#pragma once

#include "common/windows/windows_api.h"
// after windows.h
#include <bcrypt.h>

#include <string>

namespace damsul {

/// An algorithm provider, closed once.
struct CngProvider {
  BCRYPT_ALG_HANDLE handle = nullptr;
  CngProvider() = default;
  CngProvider(const CngProvider&) = delete;
  CngProvider& operator=(const CngProvider&) = delete;
  ~CngProvider() {
    if (handle) BCryptCloseAlgorithmProvider(handle, 0);
  }
};

/// A key, destroyed once.
struct CngKey {
  BCRYPT_KEY_HANDLE handle = nullptr;
  CngKey() = default;
  CngKey(const CngKey&) = delete;
  CngKey& operator=(const CngKey&) = delete;
  ~CngKey() {
    if (handle) BCryptDestroyKey(handle);
  }
};

/// Throws a general error "{what}({call} 0x{status})".
[[noreturn]] void throw_cng_failure(const std::string& what, const char* call, NTSTATUS status);

}  // namespace damsul
