#include "updater/relaunch.h"

#include <string>

#include "common/base/error.h"
#include "common/base/interrupt.h"
#include "common/text/utf8.h"
#include "updater/install_tree.h"
#include "updater/os.h"
#include "updater/process_control.h"
#include "updater/report.h"

namespace updater {
namespace {

std::string attempt_tag(int attempt) { return "(시도 " + std::to_string(attempt) + ")"; }

constexpr int kPolls = 20;
constexpr double kPollWait = 0.3;
constexpr double kSecondLookWait = 1.5;
constexpr double kPauseAfterFailedAttempt = 1.0;

/// Asks for the app's start, by process creation and else through the shell.
/// Returns whether either way was accepted; logs each step.
bool start_app(const std::filesystem::path& root, const std::filesystem::path& exe, int attempt) {
  try {
    os().processes->spawn_detached(exe, root);
    log(root, "재실행 요청 — 프로세스 직접 생성 " + attempt_tag(attempt));
    return true;
  } catch (const damsul::Error& e) {
    log(root, "프로세스 직접 생성 실패 " + attempt_tag(attempt) + ": " + e.what());
  }
  try {
    os().processes->shell_open(exe);
    log(root, "재실행 요청 — 셸 열기 " + attempt_tag(attempt));
    return true;
  } catch (const damsul::Error& e) {
    log(root, "셸 열기도 실패 " + attempt_tag(attempt) + ": " + e.what());
  }
  return false;
}

/// Polls for an app process and takes a second look 1.5 s after it shows.
bool confirm_running(const std::filesystem::path& root, int attempt) {
  for (int poll = 0; poll < kPolls; ++poll) {
    if (_is_running()) {
      os().sleeper->sleep(kSecondLookWait);
      if (_is_running()) {
        log(root, "재실행 확인 — 앱 기동됨");
        return true;
      }
      log(root, "앱이 뜨자마자 종료됨 " + attempt_tag(attempt));
      return false;
    }
    os().sleeper->sleep(kPollWait);
  }
  log(root, "재실행 후 앱 미확인 " + attempt_tag(attempt));
  return false;
}

}  // namespace

bool relaunch(const std::filesystem::path& root, int tries) {
  const std::filesystem::path exe = root / APP_EXE;
  if (!os().fs->exists(exe)) {
    log(root, "재실행 실패: 실행 파일 없음 " + damsul::path_to_utf8(exe));
    return false;
  }
  for (int attempt = 1; attempt <= tries; ++attempt) {
    // Asked to end, the process has no time to watch the app come up.
    const bool started = start_app(root, exe, attempt);
    if (started && (damsul::end_requested() || confirm_running(root, attempt))) return true;
    os().sleeper->sleep(kPauseAfterFailedAttempt);
  }
  log(root, "경고: 재실행 최종 실패 — 사용자 수동 실행 필요");
  return false;
}

}  // namespace updater
