#include "updater/process_control.h"

#include "common/base/error.h"
#include "updater/os.h"
#include "updater/report.h"

namespace updater {
namespace {

constexpr int kPasses = 50;
constexpr double kPassWait = 0.3;
constexpr int kLivenessChecks = 10;
constexpr double kLivenessWait = 0.3;

/// Runs a tool whose output and exit status do not matter. Throws OsError when it
/// cannot be started.
void run_and_discard(const Command& command) { (void)os().processes->run_tool(command); }

/// The tool's standard output; empty when it cannot be run.
std::string listing_of(const Command& command) {
  try {
    return os().processes->run_tool(command).output;
  } catch (const damsul::Error&) {
    return {};
  }
}

/// Up to 10 checks, 0.3 s apart, until the process is gone.
void wait_until_gone(std::uint32_t pid) {
  for (int check = 0; check < kLivenessChecks; ++check) {
    if (!_pid_alive(pid)) return;
    os().sleeper->sleep(kLivenessWait);
  }
}

}  // namespace

ProcessSnapshot _snapshot() {
  try {
    ProcessSnapshot snapshot = os().processes->snapshot();
    // Another user's processes are never ended, waited for or taken for the app.
    std::erase_if(snapshot, [](const damsul::ProcessRecord& record) { return !record.same_user; });
    return snapshot;
  } catch (const damsul::Error&) {
    return {};
  }
}

std::uint64_t _started_at(std::uint32_t pid) { return os().processes->start_time(pid); }

void _terminate(std::uint32_t pid) {
  if (os().processes->terminate(pid)) return;
  try {
    run_and_discard(os().tools->end_process(pid));
  } catch (const damsul::Error&) {
    // The process stays; the next pass tries again while it is still a target.
  }
}

bool _is_running() {
  const ProcessSnapshot snapshot = _snapshot();
  if (!snapshot.empty()) {
    for (const auto& record : snapshot) {
      if (record.image_name == APP_IMAGE) return true;
    }
    return false;
  }
  return os().tools->shows_app_process(listing_of(os().tools->list_app_processes()));
}

bool _pid_alive(std::uint32_t pid) {
  const ProcessSnapshot snapshot = _snapshot();
  if (!snapshot.empty()) {
    for (const auto& record : snapshot) {
      if (record.pid == pid) return true;
    }
    return false;
  }
  return os().tools->shows_process(listing_of(os().tools->list_process(pid)), pid);
}

void _kill_app_fallback(const std::filesystem::path& root, std::uint32_t pid) {
  bool app_gone = true;
  if (pid != 0) {
    wait_until_gone(pid);
    if (_pid_alive(pid)) {
      run_and_discard(os().tools->end_process(pid));
      wait_until_gone(pid);
    }
    app_gone = !_pid_alive(pid);
    if (!app_gone) log(root, "경고: 앱(부모)이 끝나지 않음 — 자식 포함 종료를 건너뜀");
  }
  run_and_discard(os().tools->end_app_processes(/*with_tree=*/app_gone));
}

bool kill_app(const std::filesystem::path& root, std::uint32_t pid) {
  if (_snapshot().empty()) {
    log(root, "프로세스 목록을 읽지 못함 — 예비 방식으로 종료");
    _kill_app_fallback(root, pid);
  }
  const std::uint32_t own_pid = os().processes->own_pid();
  for (int pass = 0; pass < kPasses; ++pass) {
    const ProcessSnapshot snapshot = _snapshot();
    if (snapshot.empty()) {
      if (!_is_running()) {
        log(root, "앱 종료 확인");
        return true;
      }
    } else {
      const auto targets = _targets(snapshot, pid, own_pid, _started_at);
      if (targets.empty()) {
        log(root, "앱 종료 확인");
        return true;
      }
      for (const std::uint32_t target : targets) _terminate(target);
    }
    os().sleeper->sleep(kPassWait);
  }
  log(root, "경고: 앱이 아직 남아 있음 (교체를 계속 시도)");
  return false;
}

}  // namespace updater
