#include "common/process/named_lock.h"
#include "common/text/utf8.h"
#include "common/windows/windows_api.h"

namespace damsul {

void NamedLock::release() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

NamedLockAttempt try_named_lock(const std::string& name) {
  NamedLockAttempt attempt;
  const std::wstring wide = utf8_to_wide(name);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
  const DWORD error = GetLastError();  // read at once, before anything can change it
  if (mutex == nullptr) return attempt;
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    attempt.result = NamedLockResult::kHeldElsewhere;
    return attempt;
  }
  // The system also releases the mutex when the process is killed.
  attempt.result = NamedLockResult::kTaken;
  attempt.lock.handle_ = reinterpret_cast<std::intptr_t>(mutex);
  return attempt;
}

}  // namespace damsul
