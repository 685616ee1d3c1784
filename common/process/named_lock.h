// A lock that exists while its holder keeps it, found by name by other processes,
// and released by the system when the holding process ends however it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace damsul {

enum class NamedLockResult {
  kTaken,          // this process holds the lock now
  kHeldElsewhere,  // another process of this user holds it
  kFailed,         // the lock could not be made, or a process of another user holds
                   // the name: the caller goes on without it
};

/// A held lock, released when the object goes (or by release()). Empty when the
/// lock was not taken.
class NamedLock {
 public:
  NamedLock() = default;
  ~NamedLock() { release(); }
  NamedLock(NamedLock&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  NamedLock& operator=(NamedLock&& other) noexcept;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  bool held() const { return handle_ != kNone; }
  void release();

  /// Holds a lock the caller took on `handle` (a descriptor or a HANDLE),
  /// released by closing it.
  static NamedLock adopt(std::intptr_t handle) {
    NamedLock lock;
    lock.handle_ = handle;
    return lock;
  }

 private:
  friend struct NamedLockAttempt try_named_lock(const std::string& name);
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t handle_ = kNone;  // a descriptor (POSIX) or a HANDLE (Windows)
};

struct NamedLockAttempt {
  NamedLockAttempt() = default;
  // Implicit: a test's stand-in for the lock answers with the result alone.
  NamedLockAttempt(NamedLockResult answer) : result(answer) {}  // NOLINT
  NamedLockAttempt(NamedLockResult answer, NamedLock held)
      : result(answer), lock(std::move(held)) {}

  NamedLockResult result = NamedLockResult::kFailed;
  NamedLock lock;  // held when result is kTaken
  /// Why the lock could not be taken, for kFailed.
  std::string failure = {};
};

/// Tries to take the lock named `name`. Windows: a named mutex (CreateMutexW, not
/// owned; "already exists" means held elsewhere, and another user's mutex cannot
/// be opened: kFailed). POSIX: an abstract local socket of that name; such names
/// have no access control, so a holder counts only when the kernel reports it
/// runs as this (real) user.
NamedLockAttempt try_named_lock(const std::string& name);

/// Takes the lock for the rest of the process's life.
NamedLockResult take_named_lock(const std::string& name);

/// `prefix` and the MD5 of `folder` as the system resolves it (absolute, "." and
/// ".." resolved, '\' separators, no trailing separator but a drive root's, lower
/// case): the same name for every spelling of one folder.
std::string folder_lock_name(std::string_view prefix, const std::filesystem::path& folder);

}  // namespace damsul
