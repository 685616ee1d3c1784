#include "updater/os.h"

#include "common/free_space.h"
#include "common/new_folder.h"
#include "common/system_paths.h"

namespace updater {

Os& os() {
  static Os current{
      &damsul::real_file_system(), &damsul::real_sleeper(), &damsul::standard_output(),
      &damsul::real_clock(),       damsul::temp_folder,     damsul::executable_path,
      &damsul::real_processes(),   &native_tools(),         &damsul::standard_error(),
      damsul::take_named_lock,     &damsul::real_http_client(), damsul::free_space,
      damsul::create_new_folder,   damsul::create_unique_folder,
  };
  return current;
}

}  // namespace updater
