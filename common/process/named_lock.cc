/*
 * Holds the platform-independent parts of named locks: move assignment, a take that keeps a held
 * lock for the rest of the process, and the rule that names a folder's lock by hashing its
 * resolved path.
 */
#include "common/process/named_lock.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "common/text/md5.h"
#include "common/text/text_case.h"
#include "common/text/utf8.h"

namespace damsul {
namespace {

// The system's full-path resolution: absolute, "." and ".." resolved.
std::string full_path(const std::filesystem::path& folder) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  // When absolute() fails, the folder is normalized as given; lexically_normal resolves "." and
  // ".." as text only.
  return path_to_utf8((ec ? folder : absolute).lexically_normal());
}

bool is_drive_root(const std::string& text) {
  return text.size() == 3 && text[1] == ':' && text[2] == '\\';
}

}  // namespace

NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
  if (this != &other) {
    // Releasing first keeps the lock this object held from being lost; a self-move changes
    // nothing.
    release();
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

NamedLockResult take_named_lock(const std::string& name) {
  NamedLockAttempt attempt = try_named_lock(name);
  // Kept until the process ends.
  static std::mutex guard;
  // Held locks go into this static list and are released only when static objects are destroyed or
  // the process ends; the mutex serializes concurrent callers.
  static std::vector<NamedLock> kept;
  const std::lock_guard<std::mutex> lock(guard);
  if (attempt.lock.held()) kept.push_back(std::move(attempt.lock));
  return attempt.result;
}

std::string folder_lock_name(std::string_view prefix, const std::filesystem::path& folder) {
  std::string text = full_path(folder);
  std::replace(text.begin(), text.end(), '/', '\\');
  while (text.size() > 1 && text.back() == '\\' && !is_drive_root(text)) text.pop_back();
  // Lower-casing gives spellings that differ only in case the same hash.
  return std::string(prefix) + md5_hex(lower_case_invariant(text));
}

}  // namespace damsul
