#include "updater/single_instance.h"

#include <algorithm>
#include <system_error>

#include "common/md5.h"
#include "common/named_lock.h"
#include "common/text_case.h"
#include "common/utf8.h"
#include "updater/os.h"

namespace updater {
namespace {

// The system's full-path resolution: absolute, "." and ".." resolved.
std::string full_path(const std::filesystem::path& root) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(root, ec);
  return damsul::path_to_utf8((ec ? root : absolute).lexically_normal());
}

bool is_drive_root(const std::string& text) {
  return text.size() == 3 && text[1] == ':' && text[2] == '\\';
}

}  // namespace

std::string _lock_name(const std::filesystem::path& root) {
  std::string text = full_path(root);
  std::replace(text.begin(), text.end(), '/', '\\');
  while (text.size() > 1 && text.back() == '\\' && !is_drive_root(text)) text.pop_back();
  return "Local\\DamsulUpdater_" + damsul::md5_hex(damsul::lower_case_invariant(text));
}

bool single_instance(const std::filesystem::path& root) {
  try {
    return os().take_lock(_lock_name(root)) != damsul::NamedLockResult::kHeldElsewhere;
  } catch (const std::exception&) {
    return true;  // without a lock the updater still works
  }
}

}  // namespace updater
