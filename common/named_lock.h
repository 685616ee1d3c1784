// A lock that exists while this process lives, found by name by other processes.
#pragma once

#include <string>

namespace damsul {

enum class NamedLockResult {
  kTaken,          // this process holds the lock now, until it ends
  kHeldElsewhere,  // another process of this user holds it
  kFailed,         // the lock could not be made, or a process of another user holds
                   // the name: the caller goes on without it
};

/// Takes the lock named `name` for the rest of the process's life. Windows: a
/// named mutex (CreateMutexW, not owned; "already exists" means held elsewhere).
/// POSIX: an abstract local socket of that name, which the kernel releases when
/// the process ends however it ends; such names have no access control, so a
/// holder counts only when the kernel reports it runs as this (real) user.
/// Windows' per-session mutex of another user cannot be opened: kFailed too.
NamedLockResult take_named_lock(const std::string& name);

}  // namespace damsul
