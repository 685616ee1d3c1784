/*
 * Builds the single table of operating-system seams that the launcher reaches the system through,
 * filled with the real implementations, plus two line writers that go through it. Because every
 * caller goes through os(), a ScopedOs in a test can replace one member and leave the rest real.
 */
#include "launcher/os.h"

#include <ctime>

#include "common/files/executable_path.h"
#include "common/install/install_lock.h"
#include "common/net/tcp_port.h"
#include "common/process/process_spawn.h"
#include "common/text/utf8.h"
#include "launcher/browser.h"

namespace launcher {

Os& os() {
  // A function-local static, built on the first call and returned by reference after that;
  // ScopedOs overrides this same object in place.
  static Os current{
      .fs = &damsul::real_file_system(),
      .out = &damsul::standard_output(),
      .err = &damsul::standard_error(),
      .read_input_line = damsul::read_standard_input_line,
      .can_bind = damsul::can_bind_loopback,
      .open_url = open_url_in_browser,
      .sleeper = &damsul::real_sleeper(),
      .executable_path = damsul::executable_path,
      .try_lock = damsul::install::try_install_lock,
      .http_client =
          [](double timeout_seconds) {
            // A new client on each call, so each caller sets its own timeout.
            return damsul::make_http_client({.timeout_seconds = timeout_seconds});
          },
      .monotonic = &damsul::real_monotonic_clock(),
      .unix_now = [] { return static_cast<std::int64_t>(std::time(nullptr)); },
      .start_program =
          [](const std::filesystem::path& program, const std::filesystem::path& folder,
             const std::vector<std::string>& args) {
            damsul::spawn_detached(program, folder, args);
          },
  };
  return current;
}

void out_line(const std::string& line) {
  // Escaping comes before the line feed is appended, so that line feed is the only raw control
  // character written.
  damsul::write_quietly(*os().out, damsul::escape_control_characters(line) + "\n");
}
void err_line(const std::string& line) {
  damsul::write_quietly(*os().err, damsul::escape_control_characters(line) + "\n");
}

}  // namespace launcher
