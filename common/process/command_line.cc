/*
 * Parses "--name value" arguments against a list of OptionSpec and renders usage text from that
 * same list. parse fills in every default first, then walks the arguments once. Each name is
 * resolved through find, by exact name or unique prefix. Its value comes from "=", the next
 * argument, or "1" for a flag, and integers are checked. Required options are checked only after
 * the walk. usage_line and option_lines render the options in declaration order through
 * written_form.
 */
#include "common/process/command_line.h"

#include <algorithm>

namespace damsul {
namespace {

// An optional sign, then 1 to 18 digits: "-3" passes, but "", "+", "-" and "12ab" fail. Eighteen
// digits always fit a signed 64-bit integer.
bool is_decimal_integer(const std::string& text) {
  std::size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (start == text.size() || text.size() - start > 18) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(start), text.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool looks_like_option(const std::string& arg) {
  // A negative number such as "-3" is not an option, so "--pid -3" takes it as the value; a lone
  // "-" is not an option either.
  return arg.size() > 1 && arg[0] == '-' && !is_decimal_integer(arg);
}

// "--name VALUE", or "--name" for a flag.
std::string written_form(const OptionSpec& option) {
  return "--" + option.name + (option.flag ? "" : " " + option.value_name);
}

}  // namespace

CommandLineParser::CommandLineParser(std::string program, std::vector<OptionSpec> options)
    : program_(std::move(program)), options_(std::move(options)) {}

// `written` starts with "--", which parse guarantees. The empty-name guard keeps "--=x" from
// matching every option as a prefix.
const OptionSpec& CommandLineParser::find(const std::string& written) const {
  const std::string name = written.substr(2);
  std::vector<const OptionSpec*> matches;
  for (const OptionSpec& option : options_) {
    // An exact name returns at once, so a name that also prefixes a longer one is never ambiguous.
    // Example: "--v" matches both "version" and "verbose-level" and throws, while "--vers" matches
    // only "version".
    if (option.name == name) return option;
    if (!name.empty() && option.name.compare(0, name.size(), name) == 0) matches.push_back(&option);
  }
  if (matches.size() == 1) return *matches[0];
  if (matches.empty()) throw CommandLineError("unrecognized arguments: " + written);
  std::string candidates;
  for (const OptionSpec* option : matches) {
    candidates += (candidates.empty() ? "--" : ", --") + option->name;
  }
  throw CommandLineError("ambiguous option: " + written + " could match " + candidates);
}

ParsedCommandLine CommandLineParser::parse(const std::vector<std::string>& args) const {
  ParsedCommandLine parsed;
  // Defaults first, so values holds every option even when it is not given.
  for (const OptionSpec& option : options_) parsed.values[option.name] = option.default_value;
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help is checked as each argument is reached: {"-h", "--bogus"} asks for help, but an error
    // in an argument before "-h" is thrown first.
    if (arg == "-h" || arg == "--help") {
      parsed.help_requested = true;
      return parsed;
    }
    // Positionals such as "stray", single-dash words such as "-x", and a bare "--" are all
    // rejected.
    if (arg.rfind("--", 0) != 0 || arg.size() == 2) {
      throw CommandLineError("unrecognized arguments: " + arg);
    }
    // Only the first '=' splits: "--url=u=v" gives "u=v".
    const std::size_t equals = arg.find('=');
    const OptionSpec& option = find(arg.substr(0, equals));
    std::string value;
    if (option.flag) {
      if (equals != std::string::npos) {
        throw CommandLineError("argument --" + option.name + ": ignored explicit argument '" +
                               arg.substr(equals + 1) + "'");
      }
      value = "1";
    } else if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
      value = args[++i];
    } else {
      throw CommandLineError("argument --" + option.name + ": expected one argument");
    }
    if (option.integer && !is_decimal_integer(value)) {
      throw CommandLineError("argument --" + option.name + ": invalid int value: '" + value + "'");
    }
    // A later occurrence overwrites an earlier one; `seen` may hold duplicates, which the required
    // check ignores.
    parsed.values[option.name] = value;
    seen.push_back(option.name);
  }
  for (const OptionSpec& option : options_) {
    if (option.required && std::find(seen.begin(), seen.end(), option.name) == seen.end()) {
      throw CommandLineError("the following arguments are required: --" + option.name);
    }
  }
  return parsed;
}

std::string CommandLineParser::usage_line(const std::string& label) const {
  std::string line = label + program_ + " [-h]";
  for (const OptionSpec& option : options_) {
    const std::string part = written_form(option);
    // Required options appear bare, the others in brackets.
    line += option.required ? " " + part : " [" + part + "]";
  }
  return line;
}

std::string CommandLineParser::option_lines() const {
  std::string text;
  for (const OptionSpec& option : options_) {
    text += "  " + written_form(option) + "  " + option.help + "\n";
  }
  return text;
}

}  // namespace damsul
