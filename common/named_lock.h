// A lock that exists while this process lives, found by name by other processes.
#pragma once

#include <string>

namespace damsul {

enum class NamedLockResult {
  kTaken,          // this process holds the lock now, until it ends
  kHeldElsewhere,  // another process holds it
  kFailed,         // the lock could not be made (the caller goes on without it)
};

/// Takes the lock named `name` for the rest of the process's life. Windows: a
/// named mutex (CreateMutexW, not owned; "already exists" means held elsewhere).
/// POSIX: an abstract local socket of that name, which the kernel releases when
/// the process ends however it ends.
NamedLockResult take_named_lock(const std::string& name);

}  // namespace damsul
