#include "common/windows/windows_command_line.h"

namespace damsul {

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  // Backslashes are literal unless they precede a quote: then each is doubled, and
  // one more escapes the quote itself.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string windows_command_line(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i == 0) {
      line = "\"" + args[0] + "\"";
    } else {
      line += ' ';
      line += quote_windows_argument(args[i]);
    }
  }
  return line;
}

}  // namespace damsul
