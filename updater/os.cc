/*
 * Builds the real seams once, as a function-local static that lives as long as the process.
 * Because `os()` returns it by reference, ScopedOs and the tests overwrite single fields in place.
 * The designated initializers must follow the declaration order of `Os`.
 */
#include "updater/os.h"

#include "common/files/executable_path.h"
#include "common/install/install_lock.h"

namespace updater {

Os& os() {
  static Os current{
      .fs = &damsul::real_file_system(),
      .sleeper = &damsul::real_sleeper(),
      .out = &damsul::standard_output(),
      .clock = &damsul::real_clock(),
      .executable_path = damsul::executable_path,
      .processes = &damsul::real_processes(),
      .tools = &native_tools(),
      .err = &damsul::standard_error(),
      .take_lock = damsul::install::try_install_lock,
      .http = &damsul::real_http_client(),
      .monotonic = &damsul::real_monotonic_clock(),
  };
  return current;
}

}  // namespace updater
