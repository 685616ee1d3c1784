#include "launcher/missing_app.h"

#include "common/text/utf8.h"
#include "launcher/build_settings.h"
#include "launcher/os.h"

namespace launcher {

std::string missing_app_message(const std::filesystem::path& entry, const std::string& site) {
  const std::string rule(72, '=');
  std::string text;
  const auto line = [&text](const std::string& content) { text += content + "\n"; };
  line(rule);
  line(" [담슬 AI 스튜디오] 앱 코드 폴더를 찾을 수 없습니다.");
  line(rule);
  line("  찾은 경로: " + damsul::path_to_utf8(entry));
  line("");
  line("  원인:");
  line("    - _internal/app/ 폴더가 없거나");
  line("    - 압축 해제 시 일부 파일이 누락됨");
  line("");
  line("  해결:");
  line("    - 배포 zip 파일을 다시 받아서 통째로 압축 해제해 주세요.");
  line("    - " + site + " 에서 최신 버전 다운로드.");
  line(rule);
  return text;
}

void show_missing_app(const std::filesystem::path& entry) {
  try {
    os().err->write(missing_app_message(entry, settings::DOWNLOAD_SITE));
    os().err->write("\n  엔터 키를 누르면 종료합니다... ");
  } catch (const std::exception&) {
    // Without a console there is nobody to read it; the exit status still tells.
  }
  os().read_input_line();  // closed input returns at once
}

}  // namespace launcher
