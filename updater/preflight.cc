#include "updater/preflight.h"

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/error.h"
#include "common/text/utf8.h"
#include "updater/os.h"
#include "updater/process_control.h"
#include "updater/swap.h"

namespace updater {
namespace {

constexpr std::uint64_t kMiB = 1048576;

constexpr std::string_view kProbePrefix = "_upd_probe_";

// A run killed while it probed leaves its probe behind; a probe whose process
// still runs (or whose number another process has taken since) is left alone.
void remove_probes_of_ended_runs(const std::filesystem::path& internal) {
  std::vector<std::filesystem::path> names;
  try {
    names = os().fs->list_folder(internal);
  } catch (const damsul::Error&) {
    return;
  }
  const std::uint32_t own_pid = os().processes->own_pid();
  for (const auto& name : names) {
    const std::string text = damsul::path_to_utf8(name);
    if (!text.starts_with(kProbePrefix)) continue;
    std::uint32_t pid = 0;
    const char* digits = text.data() + kProbePrefix.size();
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(digits, end, pid);
    if (error != std::errc() || stop != end || digits == end) continue;
    if (pid == own_pid || _pid_alive(pid)) continue;
    _rmtree(internal / name);
  }
}

}  // namespace

void check_install_root(const std::filesystem::path& root) {
  // A folder, or a link to one: an install may keep its runtime folder elsewhere.
  const damsul::EntryKind kind = os().fs->entry_kind(root / "_internal");
  const bool folder = kind == damsul::EntryKind::kFolder ||
                      (kind == damsul::EntryKind::kLink && os().fs->exists(root / "_internal"));
  if (!folder) {
    throw damsul::GeneralError("설치 폴더가 아닙니다(_internal 없음): " +
                               damsul::path_to_utf8(root));
  }
}

void check_writable(const std::filesystem::path& root) {
  check_install_root(root);
  const auto internal = root / "_internal";
  remove_probes_of_ended_runs(internal);
  const auto probe = internal / ("_upd_probe_" + std::to_string(os().processes->own_pid()));
  os().fs->create_new_folder(probe);
  try {
    os().fs->append(probe / "t", "x");
  } catch (...) {
    _rmtree(probe);
    throw;
  }
  _rmtree(probe);
}

void check_space(const std::filesystem::path& root, std::uint64_t need) {
  std::uint64_t free = 0;
  try {
    free = os().fs->free_space(root / "_internal");
  } catch (const damsul::OsError&) {
    return;  // a volume that cannot tell is not held against the patch
  }
  if (free < need) {
    throw damsul::OsError::with_message(ENOSPC, "남은 공간 " + std::to_string(free / kMiB) +
                                                    "MB, 필요 " + std::to_string(need / kMiB) +
                                                    "MB");
  }
}

}  // namespace updater
