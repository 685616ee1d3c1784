#include "updater/install_tree.h"

#include <system_error>

#include "common/base/error.h"
#include "updater/os.h"

namespace updater {

std::filesystem::path get_root() {
  std::error_code ec;
  try {
    return std::filesystem::absolute(os().executable_path(), ec).parent_path();
  } catch (const damsul::Error&) {
    // The system always knows our executable; should it not, the working
    // folder (still the one we were started in) is the best remaining guess.
    return std::filesystem::current_path(ec);
  }
}

bool _has_app(const std::filesystem::path& d) { return damsul::install::has_app(*os().fs, d); }

}  // namespace updater
