#include "updater/report.h"

#include <string>

#include "common/base/error.h"
#include "common/base/interrupt.h"
#include "common/files/file_system.h"
#include "common/process/process_snapshot.h"
#include "common/text/utf8.h"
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
  // The temporary folder may be shared with other accounts, any of which may
  // have made a file of this name first: the name is this user's, and a file
  // there of another account is never written (append refuses it natively).
  // Otherwise, or when neither file can be written, the line lives on the
  // console only, and no fallback log is named.
  try {
    const std::string user = damsul::current_user();
    if (user.empty()) return;
    const std::filesystem::path fallback =
        _fallback_log.empty()
            ? os().fs->temp_folder() / damsul::utf8_to_path(_fallback_log_name(user))
            : _fallback_log;
    if (os().fs->entry_kind(fallback) != damsul::EntryKind::kMissing &&
        !os().fs->owned_by_this_user(fallback)) {
      return;
    }
    os().fs->append(fallback, record);
    _fallback_log = fallback;
  } catch (const damsul::OsError&) {
  }
}

std::string _fallback_log_name(std::string_view user) {
  // Windows names users "DOMAIN\name"; a file name takes the name alone.
  const std::size_t backslash = user.rfind('\\');
  if (backslash != std::string_view::npos) user.remove_prefix(backslash + 1);
  std::string name = "DamsulUpdater-";
  name += user;
  return name + ".log";
}

void _hold(int seconds) {
  // Asked to end (console closed, system shutting down): nobody is left to read.
  if (damsul::end_requested()) return;
  say("\n(이 창은 " + std::to_string(seconds) + "초 뒤 자동으로 닫힙니다)");
  os().sleeper->sleep(seconds);
}

}  // namespace updater
