#include "launcher/os.h"

#include "common/system_paths.h"
#include "common/tcp_port.h"

namespace launcher {

Os& os() {
  static Os current{
      &damsul::real_file_system(),      &damsul::standard_output(), &damsul::standard_error(),
      damsul::read_standard_input_line, damsul::can_bind_loopback,  open_url_in_browser,
      &damsul::real_sleeper(),          damsul::executable_path,
  };
  return current;
}

}  // namespace launcher
