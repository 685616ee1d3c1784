#include "common/named_lock.h"
#include "common/utf8.h"
#include "common/windows_api.h"

namespace damsul {

NamedLockResult take_named_lock(const std::string& name) {
  const std::wstring wide = utf8_to_wide(name);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, wide.c_str());
  const DWORD error = GetLastError();  // read at once, before anything can change it
  if (mutex == nullptr) return NamedLockResult::kFailed;
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return NamedLockResult::kHeldElsewhere;
  }
  // Never closed: the lock lasts until the process ends, and the system releases
  // it then also when the process is killed.
  return NamedLockResult::kTaken;
}

}  // namespace damsul
