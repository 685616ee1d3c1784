/*
 * Declares the updater's command-line options in one shared parser, renders help text from that
 * same parser, and converts parsed values into an Arguments struct. parse_arguments runs the
 * parser, settles the patch order from two exclusive flags, copies the text options and keeps the
 * pid only when it fits a 32-bit id. format_argument_list quotes arguments for display.
 */
#include "updater/arguments.h"

#include <limits>

#include "common/text/utf8.h"

namespace updater {

const damsul::CommandLineParser& argument_parser() {
  // Built once on first call; help_text and parse_arguments share it, so usage lines and parsing
  // always agree.
  static const damsul::CommandLineParser parser(
      "DamsulUpdater.exe",
      {{"url", "URL", "패치 파일(ZIP)의 주소 (필수)", true, false, ""},
       {"version", "VERSION", "설치할 버전 (표시용)", false, false, ""},
       {"pid", "PID", "업데이트를 시작한 앱의 프로세스 번호 (0: 없음)", false, true, "0"},
       {"root", "ROOT", "설치 폴더 (기본: 이 프로그램이 있는 폴더)", false, false, ""},
       {"stage-first", "", "앱을 켜 둔 채 받아서 풀어 둔 뒤, 앱을 끄고 교체", false, false, "",
        true},
       {"stage-only", "", "받아서 다음 실행 때 적용되게 둠 (앱을 끄지 않음)", false, false, "",
        true}});
  return parser;
}

std::string help_text() {
  const damsul::CommandLineParser& parser = argument_parser();
  return parser.usage_line("사용법: ") +
         "\n\n앱 패치를 받아 확인하고 앱 폴더를 바꾼 뒤 앱을 다시 켭니다.\n"
         "기본 순서는 앱 끄기, 받기, 교체, 다시 켜기입니다.\n\n옵션:\n"
         "  -h, --help  이 도움말을 보이고 끝냄\n"
         "  --build-version  이 프로그램의 빌드 버전을 보이고 끝냄\n" +
         parser.option_lines() +
         "\n끝 상태: 0 성공(--stage-only: 받아 둠), 1 실패 또는 미룸, 2 인자 오류\n";
}

Arguments parse_arguments(const std::vector<std::string>& args, bool& help) {
  const damsul::ParsedCommandLine parsed = argument_parser().parse(args);
  help = parsed.help_requested;
  Arguments result;
  // With help requested, a default Arguments is returned and no option values are read.
  if (help) return result;
  const bool stage_first = !parsed.values.at("stage-first").empty();
  const bool stage_only = !parsed.values.at("stage-only").empty();
  // The two flags are set when their value is non-empty; with neither, order keeps the Arguments
  // default.
  if (stage_first && stage_only) {
    throw damsul::CommandLineError(
        "argument --stage-only: not allowed with argument --stage-first");
  }
  if (stage_first) result.order = PatchOrder::kStageFirst;
  if (stage_only) result.order = PatchOrder::kStageOnly;
  result.url = parsed.values.at("url");
  result.version = parsed.values.at("version");
  result.root = parsed.values.at("root");
  // No process has an id outside this range: such a value names none.
  const long long pid = std::stoll(parsed.values.at("pid"));
  // The default "0", negatives and values above 4294967295 leave result.pid at its default.
  if (pid > 0 && pid <= std::numeric_limits<std::uint32_t>::max()) {
    result.pid = static_cast<std::uint32_t>(pid);
  }
  return result;
}

// Example: {"a", "it's"} becomes ['a', 'it\'s']; every other byte goes through
// escape_control_characters on its own.
std::string format_argument_list(const std::vector<std::string>& args) {
  std::string text = "[";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) text += ", ";
    text += '\'';
    for (const char c : args[i]) {
      if (c == '\\') {
        text += "\\\\";
      } else if (c == '\'') {
        text += "\\'";
      } else {
        text += damsul::escape_control_characters(std::string_view(&c, 1));
      }
    }
    text += '\'';
  }
  return text + "]";
}

}  // namespace updater
