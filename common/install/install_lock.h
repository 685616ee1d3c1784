// The per-install lock: while one program holds it, no other changes the
// install's tree (the updater's whole run, the launcher's repairs at its start
// and its online check).
//
// POSIX: an advisory lock (flock) on `_internal/update.lock`, a file that only
// accounts that may change the install can create or open for writing; it is
// released by the system when the holder ends, however it ends. Windows: the
// named mutex "Local\DamsulUpdater_{MD5 of the root}" (install_lock_name), which
// another user's session cannot open.
#pragma once

#include <filesystem>

#include "common/process/named_lock.h"

namespace damsul::install {

inline constexpr const char* LOCK_FILE = "update.lock";

/// Tries to take the lock of the install at `root`. kHeldElsewhere: another
/// process holds it. kFailed: it could not be made (the attempt's `failure`
/// says why), which callers report and go on without it.
NamedLockAttempt try_install_lock(const std::filesystem::path& root);

}  // namespace damsul::install
