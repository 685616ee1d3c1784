/*
 * Decides whether the command line asks for help and supplies the help text printed to the
 * console.
 */
#include "launcher/usage.h"

#include <algorithm>

#include "launcher/speech_worker.h"

namespace launcher {

// Only exact matches count, at any position. When the speech worker flag is present, -h and --help
// are never taken as a help request.
bool help_requested(const std::vector<std::string>& args) {
  const auto given = [&](const char* flag) {
    return std::find(args.begin(), args.end(), flag) != args.end();
  };
  return !given(WORKER_FLAG) && (given("-h") || given("--help"));
}

// The text is returned unchanged; the ports, options and exit statuses are written literally in
// the string.
std::string usage_text() {
  return "사용법: DamsulStudio.exe [-h] [--build-version] [--check-update]\n"
         "\n"
         "담슬 AI 스튜디오를 켭니다. 앱 화면을 http://localhost:8502 (사용 중이면\n"
         "8510~8529)에 띄우고 브라우저를 엽니다. 받아 둔 업데이트가 있으면 먼저 적용합니다.\n"
         "Ctrl+C 로 끝냅니다.\n"
         "\n"
         "옵션:\n"
         "  -h, --help        이 도움말을 보이고 끝냄\n"
         "  --build-version   이 프로그램의 빌드 버전을 보이고 끝냄\n"
         "  --check-update    새 버전을 확인해 받아 적용하고 끝냄 (앱은 켜지 않음)\n"
         "  --whisper-worker  음성 인식 작업 모드 (앱이 내부에서 씀)\n"
         "  --in-rollout VERSION PERCENT\n"
         "                    이 설치가 PERCENT% 에게만 배포 중인 VERSION 을 받는지 끝 상태로\n"
         "                    알림: 0 받음, 3 받지 않음 (앱이 내부에서 씀)\n"
         "\n"
         "끝 상태: 0 정상, 1 앱 폴더 없음 또는 실패\n";
}

}  // namespace launcher
