/*
 * Checks that the missing-app notice goes wholly to standard error, byte for byte, that standard
 * output stays empty, and that exactly one line of input is read even when input is closed.
 */
#include "launcher/missing_app.h"

#include <gtest/gtest.h>

#include "common/testing/fakes.h"
#include "launcher/build_settings.h"
#include "launcher/os.h"

namespace launcher {
namespace {

TEST(MissingAppTest, MessageAndPromptOnStandardErrorThenOneRead) {
  damsul::testing::CapturingSink out, err;
  int reads = 0;
  Os replaced = os();
  replaced.out = &out;
  replaced.err = &err;
  // Returning nullopt acts as closed input; the counter shows show_missing_app asks once and does
  // not loop waiting for a real line.
  replaced.read_input_line = [&reads]() -> std::optional<std::string> {
    ++reads;
    return std::nullopt;  // closed input
  };
  ScopedOs scope(replaced);

  const auto entry = std::filesystem::path("/opt/damsul/_internal/app") / "main.py";
  show_missing_app(entry);

  const std::string rule(72, '=');
  // The path enters through entry.string(); for this ASCII path it equals the UTF-8 form that
  // missing_app_message writes.
  const std::string expected =
      rule + "\n" + " [담슬 AI 스튜디오] 앱 코드 폴더를 찾을 수 없습니다.\n" + rule + "\n" +
      "  찾은 경로: " + entry.string() + "\n" +
      "\n"
      "  원인:\n"
      "    - _internal/app/ 폴더가 없거나\n"
      "    - 압축 해제 시 일부 파일이 누락됨\n"
      "\n"
      "  해결:\n"
      "    - 배포 zip 파일을 다시 받아서 통째로 압축 해제해 주세요.\n"
      "    - " +
      std::string(settings::DOWNLOAD_SITE) + " 에서 최신 버전 다운로드.\n" + rule + "\n" +
      "\n  엔터 키를 누르면 종료합니다... ";
  EXPECT_EQ(err.text, expected);
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace launcher
