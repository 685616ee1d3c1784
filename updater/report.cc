#include "updater/report.h"

#include <string>

#include "common/error.h"
#include "common/interrupt.h"
#include "common/utf8.h"
#include "updater/os.h"

namespace updater {

std::filesystem::path _fallback_log;

void say(std::string_view msg) {
  std::string line(msg);
  line += '\n';
  damsul::write_quietly(*os().out, line);
}

std::filesystem::path _log_path(const std::filesystem::path& root) {
  return root / "_internal" / "_updater.log";
}

void log(const std::filesystem::path& root, std::string_view msg) {
  // Messages carry outside text (addresses, versions, system messages): a line
  // break in it must not forge a line of the log.
  const std::string line = damsul::format_time(os().clock->local_now(), "%H:%M:%S") + "  " +
                           damsul::escape_control_characters(msg);
  say(line);
  const std::string record = damsul::sanitize_utf8(line) + "\r\n";
  try {
    os().fs->append(_log_path(root), record);
    return;
  } catch (const damsul::OsError&) {
  }
  try {
    if (_fallback_log.empty()) _fallback_log = os().fs->temp_folder() / "DamsulUpdater.log";
    os().fs->append(_fallback_log, record);
  } catch (const damsul::OsError&) {
    // Neither file can be written: the line lives on the console only.
  }
}

void _hold(int seconds) {
  // Asked to end (console closed, system shutting down): nobody is left to read.
  if (damsul::end_requested()) return;
  say("\n(이 창은 " + std::to_string(seconds) + "초 뒤 자동으로 닫힙니다)");
  os().sleeper->sleep(seconds);
}

}  // namespace updater
