/*
 * Finds the app code folder: inside the runtime folder beside the executable when that is a
 * folder, else at a build-time development path.
 */
#include "launcher/app_location.h"

#include <system_error>

#include "common/text/utf8.h"
#include "launcher/build_settings.h"
#include "launcher/os.h"

namespace launcher {

std::filesystem::path runtime_dir() {
  // If absolute fails, it returns an empty path, so the result is the bare runtime folder name,
  // relative.
  std::error_code ec;
  return std::filesystem::absolute(os().executable_path(), ec).parent_path() /
         damsul::install::RUNTIME_DIR;
}

bool is_installed_mode() {
  return os().fs->target_kind(runtime_dir()) == damsul::EntryKind::kFolder;
}

std::filesystem::path get_app_dir() {
  if (is_installed_mode()) return runtime_dir() / damsul::install::APP_DIR;
  return damsul::utf8_to_path(settings::DEV_APP_DIR);
}

}  // namespace launcher
