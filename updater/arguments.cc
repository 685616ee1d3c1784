#include "updater/arguments.h"

#include <limits>

#include "common/text/utf8.h"

namespace updater {

const damsul::CommandLineParser& argument_parser() {
  static const damsul::CommandLineParser parser(
      "DamsulUpdater.exe",
      {{"url", "URL", "address of the patch archive", true, false, ""},
       {"version", "VERSION", "the version being installed", false, false, ""},
       {"pid", "PID", "process id of the app that started the update (0: none)", false, true, "0"},
       {"root", "ROOT", "install root (default: the folder of this program)", false, false, ""}});
  return parser;
}

Arguments parse_arguments(const std::vector<std::string>& args, bool& help) {
  const damsul::ParsedCommandLine parsed = argument_parser().parse(args);
  help = parsed.help_requested;
  Arguments result;
  if (help) return result;
  result.url = parsed.values.at("url");
  result.version = parsed.values.at("version");
  result.root = parsed.values.at("root");
  // No process has an id outside this range: such a value names none.
  const long long pid = std::stoll(parsed.values.at("pid"));
  if (pid > 0 && pid <= std::numeric_limits<std::uint32_t>::max()) {
    result.pid = static_cast<std::uint32_t>(pid);
  }
  return result;
}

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
