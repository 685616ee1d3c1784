#include "updater/single_instance.h"

#include "common/named_lock.h"
#include "updater/os.h"

namespace updater {

std::string _lock_name(const std::filesystem::path& root) {
  return damsul::folder_lock_name("Local\\DamsulUpdater_", root);
}

bool single_instance(const std::filesystem::path& root) {
  try {
    return os().take_lock(_lock_name(root)) != damsul::NamedLockResult::kHeldElsewhere;
  } catch (const std::exception&) {
    return true;  // without a lock the updater still works
  }
}

}  // namespace updater
